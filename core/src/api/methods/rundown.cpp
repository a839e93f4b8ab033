#include "api/method_table.h"
#include "automation/automation.h"

namespace solvane {
namespace {

/// Every rundown method but insert: one operation under the automation lock. What the operator
/// took out or moved stays so after a crash, which resumes the rundown as it was last saved.
template <class Operation>
MethodTable::Method on_rundown(Operation operation) {
  return [operation](Call& call) -> Reply {
    operation(*call.app.playout->state.lock(), call);
    playout_save_session_now(*call.app.playout);
    return true;
  };
}

}  // namespace

void add_rundown_methods(MethodTable& methods) {
  methods.add("rundown:insert", [](Call& call) -> Reply {
    const std::size_t sent = elements(call["items"]).size();
    std::vector<Item> items = rundown_restore_items(call["items"]);
    const std::size_t added = items.size();
    {
      const auto automation = call.app.playout->state.lock();
      if (call.flag("next")) {
        rundown_queue_next(*automation, std::move(items));
      } else {
        rundown_insert_items(*automation, std::move(items), as_uint(call["at"]));
      }
    }
    playout_save_session_now(*call.app.playout);
    if (added == sent) return true;
    // Callers that only look for a result that is not an error still see one; the others learn
    // what is missing from the rundown.
    return Json{
        {"added", added},
        {"notAdded", sent - added},
        {"reason", fmt::format("One request adds at most {} items; send the rest in another",
                               kMostItemsAtOnce)}};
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
