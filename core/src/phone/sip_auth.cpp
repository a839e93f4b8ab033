/*
 * Admits SIP sources by comparing parsed addresses, and computes Digest answers both as registrar
 * and as caller. No issued nonce is stored: sip_digest_challenge writes the time and a hash of it
 * with the run token into the nonce, and sip_check_digest recomputes that hash. Both directions
 * read headers through sip_auth_params, whose map has lower-case names and unquoted values.
 * Nothing is kept between calls; time, token, settings and registrations come in as arguments.
 */
#include "phone/sip_auth.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::size_t kNonceDigestDigits = 16;
// Applies in both directions from now, limits excluded: at time 1000, stamps from 701 to 1299
// pass, while 700 and 1300 are stale.
constexpr std::int64_t kNonceLifetimeSeconds = 300;
// The first use of a nonce, in the eight hex digits that Digest prescribes. It goes into both the
// hash and the header line, which must agree.
constexpr std::string_view kNonceCount = "00000001";

// Ties a stamp to the run token, so a nonce made under another token fails the check. The fixed 16
// digits also tell sip_check_digest where to split the nonce.
std::string nonce_digest(std::string_view run_token, std::string_view stamp) {
  return sha256_hex(fmt::format("{}{}", run_token, stamp)).substr(0, kNonceDigestDigits);
}

std::string strip_quotes(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return std::string(text);
}

std::string param_or_empty(const DigestParams& params, std::string_view name) {
  const auto found = params.find(name);
  return found == params.end() ? std::string() : found->second;
}

/// Runs over the whole length, so the time taken tells nothing about where they differ.
bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= a[i] ^ b[i];
  return difference == 0;
}

std::vector<std::string_view> address_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // The end of the text counts as a separator, which closes the last piece. A run of separators
  // yields no empty pieces, so "a, b" gives two.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == ',' || text[i] == ';') {
      if (i > start) pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace

bool phone_source_allowed(const Json& settings, std::string_view ip,
                          const LineRegistrations& registrations, Instant now) {
  const auto source = parse_ip_address(ip);
  // Returning here keeps a source that cannot be parsed from matching an entry that cannot be
  // parsed either.
  if (!source) return false;
  const std::string allow = text_at(settings, "allow");
  for (const std::string_view piece : address_pieces(allow)) {
    if (parse_ip_address(piece) == source) return true;
  }
  for (std::size_t line = 0; line < 4; ++line) {
    const std::string gateway = text_at(phone_line_settings(settings, line), "gateway");
    if (gateway.empty()) continue;
    // Only the IP is compared below, so a gateway may send from a port other than its configured
    // one.
    const auto resolved = sip_gateway_addr("sip:x@" + gateway);
    if (resolved && parse_ip_address(resolved->ip) == source) return true;
  }
  return std::ranges::any_of(registrations, [&](const std::optional<Registration>& registration) {
    return registration && registration->expires_at > now &&
           parse_ip_address(registration->source.ip) == source;
  });
}

std::string sip_digest_challenge(std::string_view run_token, bool stale,
                                 std::int64_t unix_seconds) {
  // At 1700000000 the stamp is 6553f100, and with 16 digest digits the nonce has 24 characters.
  // The stamp has no fixed width, so the reader counts from the end.
  const std::string stamp = fmt::format("{:x}", unix_seconds);
  return fmt::format(
      R"(WWW-Authenticate: Digest realm="{}", nonce="{}{}", algorithm=MD5, qop="auth"{})",
      kSipRealm, stamp, nonce_digest(run_token, stamp), stale ? ", stale=true" : "");
}

DigestParams sip_auth_params(std::string_view value) {
  value = trim(value);
  if (value.starts_with("Digest")) value.remove_prefix(6);
  DigestParams params;
  const auto take = [&](std::string_view piece) {
    // Only the first equals sign splits, so a value may contain more of them. A piece without one
    // is skipped, and a repeated name keeps its last value.
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) return;
    params[ascii_lower(trim(piece.substr(0, equals)))] =
        strip_quotes(trim(piece.substr(equals + 1)));
  };
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') quoted = !quoted;
    // A comma inside quotes belongs to the value: qop="auth,auth-int" stays one parameter.
    if (value[i] == ',' && !quoted) {
      take(value.substr(start, i - start));
      start = i + 1;
    }
  }
  take(value.substr(start));
  return params;
}

bool sip_qop_has_auth(std::string_view qop) {
  // Whole tokens are compared: "auth-int, auth" passes by its second token, "auth-int" alone does
  // not.
  return std::ranges::any_of(split(qop, ','),
                             [](std::string_view token) { return trim(token) == "auth"; });
}

DigestOutcome sip_check_digest(const SipHeaders& headers, std::string_view user,
                               std::string_view password, std::string_view run_token,
                               std::int64_t unix_seconds) {
  // The order of the checks decides the outcome: a missing header or an unusable nonce asks for a
  // new try, and only a current nonce of this run can lead to wrong_password.
  const auto header = sip_header(headers, "authorization");
  if (!header) return DigestOutcome::challenge;
  const DigestParams params = sip_auth_params(*header);
  const auto nonce = params.find("nonce");
  if (params.empty() || nonce == params.end()) return DigestOutcome::challenge_stale;
  const std::string_view text = nonce->second;
  // With fewer than 16 characters the subtractions below would wrap round and the second substr
  // would throw; the one extra character leaves room for a stamp.
  if (text.size() < kNonceDigestDigits + 1) return DigestOutcome::challenge_stale;
  const std::string_view stamp = text.substr(0, text.size() - kNonceDigestDigits);
  const std::string_view digest = text.substr(text.size() - kNonceDigestDigits);
  std::string_view digits = stamp;
  // A time before 1970 is formatted with a minus sign, so one sign is taken off here. from_chars
  // would itself accept another minus, hence the test below for a second sign.
  const bool negative = digits.starts_with('-');
  if (digits.starts_with('+') || negative) digits.remove_prefix(1);
  std::int64_t issued = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), issued, 16);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
      digits.starts_with('-') || digits.starts_with('+')) {
    return DigestOutcome::challenge_stale;
  }
  if (negative) issued = -issued;
  // Compared, not subtracted: a stamp near either end of the range would overflow.
  if (issued <= unix_seconds - kNonceLifetimeSeconds ||
      issued >= unix_seconds + kNonceLifetimeSeconds) {
    return DigestOutcome::challenge_stale;
  }
  // Hashes the stamp as received, not the parsed number, so the same time written with a leading
  // zero fails.
  if (nonce_digest(run_token, stamp) != digest) return DigestOutcome::challenge_stale;

  // User, realm and password are the studio's own values; the header supplies the URI, the count
  // and the client nonce. With REGISTER fixed in the hash, an answer computed for another method
  // does not match.
  const std::string ha1 = md5_hex(fmt::format("{}:{}:{}", user, kSipRealm, password));
  const std::string ha2 = md5_hex(fmt::format("REGISTER:{}", param_or_empty(params, "uri")));
  const std::string expected =
      param_or_empty(params, "qop") == "auth"
          ? md5_hex(fmt::format("{}:{}:{}:{}:auth:{}", ha1, text, param_or_empty(params, "nc"),
                                param_or_empty(params, "cnonce"), ha2))
          : md5_hex(fmt::format("{}:{}:{}", ha1, text, ha2));
  const auto username = params.find("username");
  // A line with an empty password accepts nobody, even when the answer was computed with an empty
  // password.
  if (password.empty() || username == params.end() || username->second != user ||
      !same_bytes(param_or_empty(params, "response"), expected)) {
    return DigestOutcome::wrong_password;
  }
  return DigestOutcome::accepted;
}

std::string sip_answer_challenge(const SipMessage& response, std::string_view user,
                                 std::string_view password, std::string_view uri,
                                 std::string_view cnonce) {
  // A proxy's 407 has its own pair of header names; any other code is treated like a 401.
  const bool proxy = response.code == 407;
  const DigestParams challenge = sip_auth_params(
      sip_header_or_empty(response.headers, proxy ? "proxy-authenticate" : "www-authenticate"));
  const std::string realm = param_or_empty(challenge, "realm");
  const std::string nonce = param_or_empty(challenge, "nonce");
  // The realm is the one the gateway sent, not kSipRealm, because the gateway hashes with its own.
  const std::string ha1 = md5_hex(fmt::format("{}:{}:{}", user, realm, password));
  const std::string ha2 = md5_hex(fmt::format("INVITE:{}", uri));
  const auto qop = challenge.find("qop");
  const bool with_qop = qop != challenge.end() && sip_qop_has_auth(qop->second);
  const std::string answer =
      with_qop ? md5_hex(fmt::format("{}:{}:{}:{}:auth:{}", ha1, nonce, kNonceCount, cnonce, ha2))
               : md5_hex(fmt::format("{}:{}:{}", ha1, nonce, ha2));
  std::string line = fmt::format(
      R"({}: Digest username="{}", realm="{}", nonce="{}", uri="{}", response="{}", algorithm=MD5)",
      proxy ? "Proxy-Authorization" : "Authorization", user, realm, nonce, uri, answer);
  if (with_qop) line += fmt::format(R"(, qop=auth, nc={}, cnonce="{}")", kNonceCount, cnonce);
  // Digest has the client return this value unchanged.
  if (const auto opaque = challenge.find("opaque"); opaque != challenge.end()) {
    line += fmt::format(R"(, opaque="{}")", opaque->second);
  }
  return line;
}

}  // namespace solvane
