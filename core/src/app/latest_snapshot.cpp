/*
 * Decides with counters which build can answer whom. Builds are numbered as they begin, and the
 * asks counted by then tell whether a published build is still up to date. One mutex covers the
 * last build and the waiting callers, while asked_ and wanted_ are atomics.
 */
#include "app/latest_snapshot.h"

#include <string_view>

namespace solvane {
namespace {

/// The event's text around its snapshot, as `event_text` writes it.
constexpr std::string_view kEventHead = R"({"d":)";
constexpr std::string_view kEventTail = R"(,"ev":"studio"})";

}  // namespace

void LatestSnapshot::ask() {
  wanted_ = false;
  ++asked_;
}

std::uint64_t LatestSnapshot::begin() {
  const std::lock_guard lock(mutex_);
  // Taken at the start, not on publishing: if asked_ is 4 here and one ask comes during the build,
  // covered_ becomes 4 against 5, and current() gives no event.
  asked_when_begun_ = asked_;
  return ++begun_;
}

bool LatestSnapshot::awaited() const {
  const std::lock_guard lock(mutex_);
  return !waiting_.empty();
}

http::SharedBytes LatestSnapshot::last_event() const {
  const std::lock_guard lock(mutex_);
  return last_.event;
}

void LatestSnapshot::publish(std::uint64_t number, http::SharedBytes event, const Give& send) {
  std::vector<Ready> ready;
  Built built{.number = number, .event = std::move(event)};
  {
    const std::lock_guard lock(mutex_);
    if (send && built.event) send(built.event);
    last_ = built;
    covered_ = asked_when_begun_;
    std::erase_if(waiting_, [&](auto& waiter) {
      if (waiter.first > number) return false;
      ready.push_back(std::move(waiter.second));
      return true;
    });
  }
  // Runs after the lock is released, so a waiter may call back into this object; send, called
  // under the lock, must not. A build without an event still reaches the waiters.
  for (const auto& waiter : ready) waiter(built);
}

bool LatestSnapshot::give_last(const Give& give) const {
  const std::lock_guard lock(mutex_);
  if (!last_.event) return false;
  give(last_.event);
  return true;
}

LatestSnapshot::Built LatestSnapshot::current() const {
  const std::lock_guard lock(mutex_);
  if (asked_ != covered_) return {};
  return last_;
}

void LatestSnapshot::after_next(Ready ready) {
  const std::lock_guard lock(mutex_);
  // A caller that comes while build 7 is under way waits for 8.
  waiting_.emplace_back(begun_ + 1, std::move(ready));
}

std::optional<http::SharedBytes> LatestSnapshot::payload(
    const Built& built, const std::shared_ptr<http::ByteBudget>& budget, BuiltOnce::Again again) {
  const http::SharedBytes& event = built.event;
  return payloads_.get(
      built.number,
      [&](std::size_t) -> BuiltOnce::Text {
        const std::string_view text = *event;
        if (!text.starts_with(kEventHead) || !text.ends_with(kEventTail)) return nullptr;
        // In {"d":{"a":1},"ev":"studio"}, 27 characters less 5 in front and 15 behind leave the 7
        // of {"a":1}.
        return http::share_made(budget, text.size(), [&] {
          return std::string(
              text.substr(kEventHead.size(), text.size() - kEventHead.size() - kEventTail.size()));
        });
      },
      std::move(again));
}

}  // namespace solvane
