/*
 * Runs the phone agent on one thread and shields it from noisy or password-guessing sources. Each
 * pass applies a due reload, drains the command queue, then handles at most one datagram and, when
 * due, the housekeeping. A datagram passes `admit` before it is parsed and dispatched, and the
 * outcome goes back through `record`, which decides about later datagrams from that IP. The
 * guard's tables have no lock, as they live and are used only inside the loop.
 */
#include "phone/sip_thread.h"

#include <algorithm>
#include <thread>

namespace solvane {
namespace {

constexpr std::uint32_t kRateLimit = 60;
constexpr auto kRateWindow = 1s;
// The log line and the toast below spell out "10" and "15 minutes", so change them together with
// these two values.
constexpr std::uint32_t kBlockAfter = 10;
constexpr auto kBlockTime = 900s;
constexpr std::size_t kTableLimit = 500;
constexpr std::size_t kMaxSipDatagram = 7999;
constexpr auto kReceiveWait = 100ms;
constexpr auto kIdleSleep = 150ms;
constexpr auto kHousekeepingPeriod = 250ms;

}  // namespace

bool SourceGuard::admit(const std::string& ip, Instant now) {
  auto [window, inserted] = rate_.try_emplace(ip, Window{0, now});
  // A fixed window per IP, restarted by the first datagram that comes more than a second after its
  // start. The 60th datagram in a window passes and the 61st is dropped. Datagrams from a blocked
  // source are counted too.
  if (now - window->second.start > kRateWindow) window->second = {0, now};
  ++window->second.count;
  if (const auto bad = bad_.find(ip); bad != bad_.end() && bad->second.count >= kBlockAfter &&
                                      now - bad->second.since < kBlockTime) {
    return false;
  }
  return window->second.count <= kRateLimit;
}

bool SourceGuard::record(const std::string& ip, DispatchOutcome outcome, Instant now) {
  if (outcome == DispatchOutcome::neutral) return false;
  auto [entry, inserted] = bad_.try_emplace(ip, Failures{0, now});
  // `since` moves with each failure, so the count lapses only after more than 900 seconds without
  // one. This also gives a source whose block ran out a fresh count.
  if (now - entry->second.since > kBlockTime) entry->second = {0, now};
  if (outcome == DispatchOutcome::good) {
    bad_.erase(entry);
    return false;
  }
  entry->second.since = now;
  // Equality, not "at least", makes this true once per run of failures, so the warning and toast
  // are not repeated.
  return ++entry->second.count == kBlockAfter;
}

void SourceGuard::tidy(Instant now) {
  if (rate_.size() > kTableLimit) rate_.clear();
  if (bad_.size() > kTableLimit) {
    // Only entries older than the block time go, so tidying never lifts a running block.
    std::erase_if(bad_, [&](const auto& entry) { return now - entry.second.since >= kBlockTime; });
  }
}

void phone_sip_thread(PhoneShared& shared, SipAgent& agent, const std::function<Json()>& settings,
                      const Clock& clock, const Notifier& notifier, const std::stop_token& stop) {
  SourceGuard guard;
  // True at the start, so the agent has its settings before it sees a command or a datagram.
  bool reload_due = true;
  // The timers run on a fixed beat: waiting for datagrams until the next due time, not past it,
  // keeps a resend from slipping by up to a whole receive wait at every step.
  Instant housekeeping_due = clock.now() + kHousekeepingPeriod;
  while (!stop.stop_requested()) {
    if (reload_due) {
      agent.reload(settings());
      agent.publish_status();
      reload_due = false;
    }
    while (auto command = shared.commands.try_receive()) {
      if (std::holds_alternative<PhoneReload>(*command)) {
        reload_due = true;
        continue;
      }
      auto& action = std::get<PhoneAction>(*command);
      action.reply->send(agent.act(action));
      agent.publish_status();
    }
    // Starts the pass over, so the new settings are in force before the next datagram is taken.
    if (reload_due) continue;
    if (UdpSocket* socket = agent.sip_socket()) {
      // With 40 ms left it waits 40, with 250 left 100, and when overdue not at all. The 100 ms
      // cap also bounds how long a stop request or a command goes unnoticed here.
      const Duration until_due = housekeeping_due - clock.now();
      if (auto datagram =
              socket->receive(std::clamp<Duration>(until_due, Duration{}, kReceiveWait));
          datagram && !datagram->bytes.empty() && datagram->bytes.size() <= kMaxSipDatagram) {
        const Instant now = clock.now();
        if (guard.admit(datagram->from.ip, now)) {
          if (const auto message = sip_parse(datagram->bytes)) {
            const DispatchOutcome outcome = agent.dispatch(*message, datagram->from);
            if (guard.record(datagram->from.ip, outcome, now)) {
              log_event(notifier.logger, "phone",
                        fmt::format("{}: 10 wrong phone passwords — ignored for 15 minutes",
                                    datagram->from.ip),
                        LogLevel::warn);
              toast_notify(notifier,
                           fmt::format("Someone at {} keeps trying wrong phone passwords — blocked "
                                       "for 15 minutes",
                                       datagram->from.ip),
                           ToastKind::warn);
            }
            agent.publish_status();
          }
        }
      }
      const Instant now = clock.now();
      if (now >= housekeeping_due) {
        // Adding to the due time, not to `now`, stops lateness from piling up: due at 1000 and run
        // at 1010, the next is 1250. Run at 1600, 1250 has already passed and the next becomes
        // 1850.
        housekeeping_due += kHousekeepingPeriod;
        // After a stall the beat starts again from now rather than running to catch up.
        if (housekeeping_due <= now) housekeeping_due = now + kHousekeepingPeriod;
        agent.housekeeping();
        agent.publish_status();
        guard.tidy(now);
      }
    } else {
      // With no socket to wait on, this keeps the loop from spinning while commands and reloads
      // are still picked up.
      std::this_thread::sleep_for(kIdleSleep);
    }
  }
}

}  // namespace solvane
