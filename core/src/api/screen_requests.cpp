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
    pool_.post(std::move(task));
  } else {
    computer_->post(std::move(task));
  }
}

}  // namespace solvane
