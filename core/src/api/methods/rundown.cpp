#include "api/method_table.h"
#include "automation/automation.h"

namespace solvane {
namespace {

/// Every rundown method but insert: one operation under the automation lock.
template <class Operation>
MethodTable::Method on_rundown(Operation operation) {
  return [operation](Call& call) -> Reply {
    operation(*call.app.playout->state.lock(), call);
    return true;
  };
}

}  // namespace

void add_rundown_methods(MethodTable& methods) {
  methods.add("rundown:insert", [](Call& call) -> Reply {
    std::vector<Item> items = rundown_restore_items(call["items"]);
    const auto automation = call.app.playout->state.lock();
    if (call.flag("next")) {
      rundown_queue_next(*automation, std::move(items));
    } else {
      rundown_insert_items(*automation, std::move(items), as_uint(call["at"]));
    }
    return true;
  });
  methods.add("rundown:move", on_rundown([](Automation& automation, const Call& call) {
                rundown_move_item(automation, call.text("uid"), as_uint(call["to"]).value_or(0));
              }));
  methods.add("rundown:remove", on_rundown([](Automation& automation, const Call& call) {
                rundown_remove_item(automation, call.text("uid"));
              }));
  methods.add("rundown:requeue", on_rundown([](Automation& automation, const Call& call) {
                rundown_requeue_item(automation, call.text("uid"));
              }));
  methods.add("rundown:clearPlayed", on_rundown([](Automation& automation, const Call&) {
                rundown_clear_played(automation);
              }));
  methods.add("rundown:clearUpcoming", on_rundown([](Automation& automation, const Call&) {
                rundown_clear_upcoming(automation);
              }));
}

}  // namespace solvane
