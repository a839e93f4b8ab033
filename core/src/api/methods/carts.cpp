#include <algorithm>

#include "api/method_table.h"
#include "logger/event_bus.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kMostCartBanks = 20;

}  // namespace

void add_carts_methods(MethodTable& methods) {
  // The pads are the screens' own: they are kept as sent.
  methods.add("carts:save", [](Call& call) -> Reply {
    const Json::array_t& sent = elements(call["banks"]);
    const auto kept = std::min(sent.size(), kMostCartBanks);
    Json banks(Json::array_t(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(kept)));
    store_put(*call.app.doc_store, Doc::carts, {{"banks", std::move(banks)}});
    emit_event(call.app.event_bus, "carts", store_get(*call.app.doc_store, Doc::carts));
    return true;
  });
}

}  // namespace solvane
