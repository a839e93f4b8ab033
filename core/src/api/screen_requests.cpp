#include "api/screen_requests.h"

#include <algorithm>

namespace solvane {
namespace {

constexpr std::string_view kOrderedMethods[] = {"strip:set", "strip:solvane", "mix:set",
                                                "master:set", "talkover:set"};

}  // namespace

std::shared_ptr<http::TaskGroup> ComputerRequests::of(const std::string& session_key) {
  const std::lock_guard lock(mutex_);
  if (groups_.size() >= next_sweep_) {
    std::erase_if(groups_, [](const auto& entry) { return entry.second.expired(); });
    next_sweep_ = std::max<std::size_t>(64, 2 * groups_.size());
  }
  std::weak_ptr<http::TaskGroup>& known = groups_[session_key];
  auto group = known.lock();
  if (!group) {
    group = std::make_shared<http::TaskGroup>(pool_, kMostRequestsAtOnce);
    known = group;
  }
  return group;
}

void ScreenRequests::post(std::string_view method, http::BlockingPool::Task task) {
  const bool ordered = std::ranges::count(kOrderedMethods, method) > 0;
  ordered ? in_order_.post(std::move(task)) : computer_->post(std::move(task));
}

}  // namespace solvane
