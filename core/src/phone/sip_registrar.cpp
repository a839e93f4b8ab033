/*
 * Answers a phone that asks to register and keeps the table of which line is reachable at which
 * endpoint. A request must first be admitted, then name a configured line, then pass the digest
 * check; only then is `registrations_` touched. Each way out returns an outcome of the kind
 * `SourceGuard::record` weighs: `bad` counts against the source, `good` clears it, `neutral` does
 * neither.
 */
#include "base/json.h"
#include "base/text.h"
#include "phone/sip_agent.h"

namespace solvane {
namespace {

constexpr auto kRegistrationGrace = 30s;
constexpr std::uint64_t kMaxRegistration = 7200;
constexpr std::uint64_t kDefaultRegistration = 3600;

}  // namespace

DispatchOutcome SipAgent::registrar(const SipMessage& message, const Endpoint& source) {
  const Instant now = links_.clock.now();
  if (!admitted(message, source)) return DispatchOutcome::neutral;
  const std::string user = sip_uri_user(sip_uri_of(sip_header_or_empty(message.headers, "to")));
  std::optional<std::size_t> line;
  for (std::size_t i = 0; i < phone_line_count(settings_); ++i) {
    const std::string configured = text_at(phone_line_settings(settings_, i), "user");
    if (!configured.empty() && configured == user) {
      line = i;
      break;
    }
  }
  const std::string tag = sip_response_tag();
  if (!line) {
    respond(message, source, {.code = 404, .reason = "Not Found", .to_tag = tag});
    return DispatchOutcome::bad;
  }
  // Wall time in whole seconds serves the digest check, the challenge and the Date line, while the
  // expiry below is reckoned from `now`.
  const std::int64_t seconds = links_.clock.wall() / 1000;
  const DigestOutcome outcome =
      sip_check_digest(message.headers, user, password(*line), run_token_, seconds);
  switch (outcome) {
    case DigestOutcome::challenge:
    case DigestOutcome::challenge_stale: {
      const bool stale = outcome == DigestOutcome::challenge_stale;
      respond(message, source,
              {.code = 401,
               .reason = "Unauthorized",
               .to_tag = tag,
               .extra_lines = {sip_digest_challenge(run_token_, stale, seconds)}});
      // Neutral, because a digest login normally opens with a request that carries no credentials.
      // Counted as bad, ordinary registrations would add up to a block.
      return DispatchOutcome::neutral;
    }
    case DigestOutcome::wrong_password:
      log_event(links_.notifier.logger, "phone",
                fmt::format("Wrong password from {} for {}", source.ip, label(*line)),
                LogLevel::warn);
      respond(message, source, {.code = 403, .reason = "Forbidden", .to_tag = tag});
      return DispatchOutcome::bad;
    case DigestOutcome::accepted:
      break;
  }
  const std::uint64_t granted =
      std::min(sip_expires_of(message.headers).value_or(kDefaultRegistration), kMaxRegistration);
  // Absent Expires means 3600 and anything above 7200 is cut, so 10000 becomes 7200. Zero is the
  // phone signing off and empties the slot.
  auto& registration = registrations_[*line];
  if (granted > 0) {
    if (!registration) {
      log_event(links_.notifier.logger, "phone",
                fmt::format("{} connected (gateway {})", label(*line), source.ip));
    }
    // A refresh overwrites source and expiry but logs nothing. A grant of 3600 lasts 3630 seconds
    // here, so a slightly late refresh still finds its line registered.
    registration = Registration{source, now + std::chrono::seconds(granted) + kRegistrationGrace};
  } else {
    registration.reset();
  }
  std::vector<std::string> lines;
  if (const auto contact = sip_header(message.headers, "contact")) {
    lines.push_back(sip_contact_expires(*contact, granted));
  }
  lines.push_back(fmt::format("Expires: {}", granted));
  lines.push_back(fmt::format("Date: {}", sip_date(seconds)));
  respond(message, source, {.code = 200, .reason = "OK", .to_tag = tag, .extra_lines = lines});
  return DispatchOutcome::good;
}

}  // namespace solvane
