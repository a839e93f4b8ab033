#pragma once

// Whose datagrams the phone system listens to, and HTTP Digest (MD5, qop "auth") both ways: the
// registrar's challenge and check, and the answer to a gateway that challenges the studio.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json_fwd.h"
#include "phone/sip_message.h"

namespace solvane {

inline constexpr std::string_view kSipRealm = "solvane";

struct Registration {
  Endpoint source;
  Instant expires_at;
};
using LineRegistrations = std::array<std::optional<Registration>, 4>;

/// Listed in "allow", a line's fixed gateway, or registered and not lapsed. Resolving a gateway
/// name may block.
bool phone_source_allowed(const Json& settings, std::string_view ip,
                          const LineRegistrations& registrations, Instant now);

/// The "WWW-Authenticate" line of a 401.
std::string sip_digest_challenge(std::string_view run_token, bool stale, std::int64_t unix_seconds);

using DigestParams = std::map<std::string, std::string, std::less<>>;
DigestParams sip_auth_params(std::string_view value);
bool sip_qop_has_auth(std::string_view qop);

enum class DigestOutcome { accepted, challenge, challenge_stale, wrong_password };
DigestOutcome sip_check_digest(const SipHeaders& headers, std::string_view user,
                               std::string_view password, std::string_view run_token,
                               std::int64_t unix_seconds);

/// The "Authorization" (401) or "Proxy-Authorization" (407) line answering the gateway's
/// challenge. `cnonce` is fresh for every answer.
std::string sip_answer_challenge(const SipMessage& response, std::string_view user,
                                 std::string_view password, std::string_view uri,
                                 std::string_view cnonce);

}  // namespace solvane
