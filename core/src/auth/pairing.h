#pragma once

// Another computer joins the station by sending a six-digit code that the studio shows.

#include <string>
#include <vector>

#include "base/clock.h"
#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

struct AuthState;
struct ComputerSession;
struct Store;

inline constexpr std::chrono::seconds kPairingCodeLifetime = 600s;

struct IssuedCode {
  std::string code;
  std::string role;
};

/// Replaces the pending code. A role that cannot be paired becomes "scheduler".
IssuedCode auth_new_pair_code(AuthState& auth, std::string_view role, std::string_view label,
                              Instant now);

struct PairRequest {
  std::string code;
  std::string name;
  std::string peer_ip;
};

struct PairedSession {
  std::string token;
  std::string role;
};

/// Uses the pending code up and adds the computer. An address has six attempts a minute, and all
/// addresses together sixty wrong codes.
Result<PairedSession> auth_pair(AuthState& auth, const PairRequest& request, Instant now);

/// The paired computers as the screens list them, without their token hashes.
Json auth_list_devices(const AuthState& auth);

/// Ends the computer's session and closes its sockets.
void auth_revoke_device(AuthState& auth, const std::string& id);

/// Ends the session on the studio: its token works nowhere any more, and a paired computer is
/// removed as by `auth_revoke_device`. Whether the list of paired computers changed.
bool auth_end_session(AuthState& auth, const ComputerSession& session);

/// Writes the list into the "security" document when it differs.
void save_paired_computers(Store& store, const AuthState& auth);

/// Where other computers reach this one; "127.0.0.1" without a network.
std::vector<std::string> lan_addresses();

}  // namespace solvane
