#pragma once

// "phone-sip": the one thread that decides. Each pass reloads the settings when asked, carries out
// the screens' commands, takes one datagram behind the rate limit and the wrong-password block,
// and every 250 ms runs the timers.

#include <functional>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "base/clock.h"
#include "phone/sip_agent.h"

namespace solvane {

/// The rate limit and the wrong-password block, by source IP address.
class SourceGuard {
 public:
  /// Counts the datagram; false when it must be dropped unanswered.
  bool admit(const std::string& ip, Instant now);
  /// Counts what the dispatcher made of it. Gives true when this was the tenth wrong password.
  bool record(const std::string& ip, DispatchOutcome outcome, Instant now);
  void tidy(Instant now);

 private:
  struct Window {
    std::uint32_t count = 0;
    Instant start;
  };
  struct Failures {
    std::uint32_t count = 0;
    Instant since;
  };
  std::unordered_map<std::string, Window> rate_;
  std::unordered_map<std::string, Failures> bad_;
};

/// The body of "phone-sip". `settings` reads the stored "phones" settings.
void phone_sip_thread(PhoneShared& shared, SipAgent& agent, const std::function<Json()>& settings,
                      const Clock& clock, const Notifier& notifier, const std::stop_token& stop);

}  // namespace solvane
