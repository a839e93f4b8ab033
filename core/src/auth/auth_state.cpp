/*
 * Turns the random token a caller presents into a session, and keeps launch tokens and unlock
 * times alongside. A lookup hashes the token, tries the session cache, then falls back to the
 * paired computers and caches a match. Redeeming a launch token puts a studio session into that
 * cache alone, so it ends with the process, whereas a paired computer is found again from the
 * stored list. Unlock times sit in the cache entry too, so a token must have been looked up or
 * redeemed before it can be unlocked.
 */
#include "auth/auth_state.h"

#include "base/crypto.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::size_t kLaunchTokenBytes = 24;
// In characters. A session token of 32 random bytes is longer than this as hex, so what is shorter
// can be turned away before any hashing.
constexpr std::size_t kShortestToken = 32;
constexpr auto kLaunchTokenLifetime = 120s;

std::optional<ComputerSession> cached_session(const AuthState& auth, const std::string& key) {
  const auto cache = auth.session_cache.lock();
  const auto found = cache->find(key);
  if (found == cache->end()) return std::nullopt;
  return found->second.session;
}

std::optional<ComputerSession> admit_paired_computer(AuthState& auth, const std::string& key) {
  // Cached under the list's lock, so that a removal cannot fall between the two.
  const auto computers = auth.paired_computers.lock();
  for (Json& computer : *computers) {
    if (text_at(computer, "hash") != key) continue;
    computer["lastSeen"] = unix_now();
    ComputerSession session{.role = text_at(computer, "role", kRoleNames[Role::scheduler]),
                            .name = text_at(computer, "name"),
                            .device_id = as_text(member(computer, "id"))};
    // Two first requests may both miss the cache. The later one leaves the existing entry alone,
    // and with it any unlock set in between.
    auth.session_cache.lock()->try_emplace(key, CachedSession{session});
    return session;
  }
  return std::nullopt;
}

}  // namespace

std::unique_ptr<AuthState> auth_load(const Store& store) {
  auto auth = std::make_unique<AuthState>();
  *auth->paired_computers.lock() = elements(member(*store_view(store, Doc::security), "devices"));
  return auth;
}

// The first cookie of that name wins: "a=1;sv_sess=ab" gives "ab". The result points into
// `header`, which must outlive it.
std::optional<std::string_view> session_cookie_token(std::string_view header) {
  if (!is_visible_ascii(header)) return std::nullopt;
  for (const std::string_view cookie : split(header, ';')) {
    const auto parts = split_once(trim(cookie), "=");
    if (parts && parts->first == kSessionCookie) return parts->second;
  }
  return std::nullopt;
}

std::string session_cookie(std::string_view token, std::chrono::seconds lifetime) {
  return fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict; Max-Age={}", kSessionCookie, token,
                     lifetime.count());
}

std::optional<ComputerSession> session_lookup(AuthState& auth, std::string_view token) {
  if (token.size() < kShortestToken) return std::nullopt;
  const std::string key = sha256_hex(token);
  auto session = cached_session(auth, key);
  if (!session) session = admit_paired_computer(auth, key);
  // The cached session carries no token, so the caller's own goes into the returned copy.
  if (session) session->token = token;
  return session;
}

std::string auth_new_launch_token(AuthState& auth, Instant now) {
  std::string token = random_hex(kLaunchTokenBytes);
  (*auth.launch_tokens.lock())[token] = now + kLaunchTokenLifetime;
  return token;
}

std::optional<std::string> auth_redeem_launch_token(AuthState& auth, std::string_view launch_token,
                                                    Instant now) {
  // Found and removed in one step under the lock, so of two requests with the same token only one
  // gets a session. An expired token is removed as well, and is refused from the very instant of
  // its expiry.
  const auto pending = auth.launch_tokens.lock()->extract(std::string(launch_token));
  if (!pending || now >= pending.mapped()) return std::nullopt;
  std::string token = random_hex(kSessionTokenBytes);
  const ComputerSession session{.role = std::string(kRoleNames[Role::studio]), .name = "Studio"};
  (*auth.session_cache.lock())[sha256_hex(token)] = {session};
  return token;
}

bool auth_launch_token_pending(const AuthState& auth, std::string_view launch_token, Instant now) {
  const auto tokens = auth.launch_tokens.lock();
  const auto found = tokens->find(launch_token);
  return found != tokens->end() && now < found->second;
}

bool auth_is_launch_session(const AuthState& auth, std::string_view token) {
  if (token.size() < kShortestToken) return false;
  const auto session = cached_session(auth, sha256_hex(token));
  // Both tests count: a stored computer may lack an id, and one with an id may carry any role
  // text.
  return session && session->is(Role::studio) && !session->device_id;
}

// A token that is not in the cache is ignored without notice.
void auth_set_unlock(AuthState& auth, std::string_view token, std::optional<Instant> until) {
  const auto cache = auth.session_cache.lock();
  if (const auto found = cache->find(sha256_hex(token)); found != cache->end()) {
    found->second.unlocked_until = until;
  }
}

bool auth_is_unlocked(const AuthState& auth, std::string_view token, Instant now) {
  const auto cache = auth.session_cache.lock();
  const auto found = cache->find(sha256_hex(token));
  // A locked session has no end time and compares `now` with itself, which is false.
  return found != cache->end() && now < found->second.unlocked_until.value_or(now);
}

}  // namespace solvane
