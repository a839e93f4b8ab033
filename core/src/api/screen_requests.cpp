#include "api/screen_requests.h"

#include <algorithm>

namespace solvane {
namespace {

constexpr std::string_view kOrderedMethods[] = {"strip:set", "strip:solvane", "mix:set",
                                                "master:set", "talkover:set"};

}  // namespace

void ScreenRequests::post(std::string_view method, http::BlockingPool::Task task) {
  const bool ordered = std::ranges::count(kOrderedMethods, method) > 0;
  ordered ? in_order_.post(std::move(task)) : pool_.post(std::move(task));
}

}  // namespace solvane
