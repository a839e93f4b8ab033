#include "api/screen_requests.h"

#include <algorithm>

namespace solvane {
namespace {

constexpr std::string_view kOrderedMethods[] = {"strip:set", "strip:solvane", "mix:set",
                                                "master:set", "talkover:set"};

/// What acts on the air: the decks, carts, pre-listen, phones, mixer, recorder, rundown, streams
/// and links. Small answers all, they never wait behind a computer's slow requests.
constexpr std::string_view kOnAirNamespaces[] = {
    "autodj:",  "cart:",  "cue:", "deck:",   "dj:",      "master:", "mix:",    "mode:",
    "outputs:", "phone:", "rec:", "remote:", "rundown:", "strip:",  "studio:", "talkover:"};

bool acts_on_air(std::string_view method) {
  return std::ranges::any_of(kOnAirNamespaces,
                             [&](std::string_view prefix) { return method.starts_with(prefix); });
}

}  // namespace

void ScreenRequests::post(std::string_view method, http::BlockingPool::Task task) {
  if (std::ranges::count(kOrderedMethods, method) > 0) {
    in_order_.post(std::move(task));
  } else if (acts_on_air(method)) {
    on_air_->post(std::move(task));
  } else {
    computer_->post(std::move(task));
  }
}

std::shared_ptr<http::TaskGroup> OnAirGroups::of(const std::string& computer) {
  const auto groups = groups_.lock();
  std::erase_if(*groups, [](const auto& entry) { return entry.second.expired(); });
  auto& found = (*groups)[computer];
  auto group = found.lock();
  if (!group) {
    group = std::make_shared<http::TaskGroup>(pool_, kMostOnAirAtOnce, http::Lane::on_air);
    found = group;
  }
  return group;
}

}  // namespace solvane

namespace solvane {

BootTurns::Turn BootTurns::take(const std::string& computer, std::size_t bytes,
                                http::BlockingPool::Task again) {
  {
    const auto queues = queues_.lock();
    Computer& held = queues->computers[computer];
    if (bytes > most_ - std::min(most_, held.held)) {
      held.waiting.push_back(std::move(again));
      return nullptr;
    }
    held.held += bytes;
    ++queues->turns;
  }
  auto self = shared_from_this();
  // Not null, so that a turn taken can be told from none.
  return {this, [self, computer, bytes](const void*) { self->give_back(computer, bytes); }};
}

bool BootTurns::wait_for_any(http::BlockingPool::Task again) {
  const auto queues = queues_.lock();
  if (queues->turns == 0) return false;
  queues->waiting_for_any.push_back(std::move(again));
  return true;
}

void BootTurns::give_back(const std::string& computer, std::size_t bytes) {
  std::deque<http::BlockingPool::Task> woken;
  {
    const auto queues = queues_.lock();
    --queues->turns;
    const auto found = queues->computers.find(computer);
    found->second.held -= bytes;
    woken = std::exchange(found->second.waiting, {});
    if (found->second.held == 0 && woken.empty()) queues->computers.erase(found);
    for (auto& task : std::exchange(queues->waiting_for_any, {})) woken.push_back(std::move(task));
  }
  // Each asks again; those that still do not fit wait again, in the order they came.
  for (auto& task : woken) pool_.post(std::move(task));
}

}  // namespace solvane
