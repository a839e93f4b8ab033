#pragma once

// Who may call the studio. A caller is known by the random token in its cookie; the studio keeps
// only that token's SHA-256. Any thread may call the functions of this module.
//
// Lock order: `pending_code`, `wrong_codes`, `paired_computers`, `session_cache`.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "auth/session.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/subscribers.h"
#include "store/store.h"

namespace solvane {

struct PairingCode {
  std::string code;
  Role role;
  std::string name;
  Instant expires;
};

struct PairAttempts {
  std::uint32_t count = 0;
  Instant window_start;
};

struct CachedSession {
  /// Without its token.
  ComputerSession session;
  /// The end of the admin unlock.
  std::optional<Instant> unlocked_until;
};

/// Sessions that end: those of a removed computer, or the one whose token has that hash.
struct Revocation {
  std::optional<std::string> device_id;
  std::optional<std::string> token_hash;

  bool ends(const ComputerSession& session, std::string_view session_token_hash) const {
    return (device_id && device_id == session.device_id) || token_hash == session_token_hash;
  }
};

struct AuthState {
  Guarded<std::optional<PairingCode>> pending_code;
  /// The "devices" of the "security" document, kept as stored so that no key is lost.
  Guarded<Json::array_t> paired_computers;
  /// Each token's expiry.
  Guarded<std::map<std::string, Instant, std::less<>>> launch_tokens;
  /// By the hash of the token.
  Guarded<std::map<std::string, CachedSession>> session_cache;
  /// By peer address.
  Guarded<std::map<std::string, PairAttempts>> pair_attempts;
  /// Wrong codes from all addresses together.
  Guarded<PairAttempts> wrong_codes;
  /// Told of each computer that is removed and each session that logs out.
  Subscribers<Revocation> revocations;
};

std::unique_ptr<AuthState> auth_load(const Store& store);

inline constexpr std::string_view kSessionCookie = "sv_sess";

/// The token in one "Cookie" header.
std::optional<std::string_view> session_cookie_token(std::string_view header);
/// The "Set-Cookie" value that gives a browser its session.
std::string session_cookie(std::string_view token, std::chrono::seconds lifetime);
/// Pairing and launch links alike hand out tokens of this many random bytes.
inline constexpr std::size_t kSessionTokenBytes = 32;

/// The session of a token. A computer's first request after a start sets its "lastSeen".
std::optional<ComputerSession> session_lookup(AuthState& auth, std::string_view token);

/// A token for one of the studio's own windows, good for one use within two minutes.
std::string auth_new_launch_token(AuthState& auth, Instant now = monotonic_now());
/// Uses a launch token up, and gives the token of a new session with the studio role.
std::optional<std::string> auth_redeem_launch_token(AuthState& auth, std::string_view launch_token,
                                                    Instant now);

/// Whether a launch token is still good, without using it up.
bool auth_launch_token_pending(const AuthState& auth, std::string_view launch_token, Instant now);
/// Whether the token is that of a session that a launch link opened: one of the studio's own
/// windows. Looks at nothing but the cache, where such a session lives.
bool auth_is_launch_session(const AuthState& auth, std::string_view token);

/// Unlocks a session until that instant, or locks it.
void auth_set_unlock(AuthState& auth, std::string_view token, std::optional<Instant> until);
bool auth_is_unlocked(const AuthState& auth, std::string_view token, Instant now);

}  // namespace solvane
