/*
 * Manages the streaming outputs: their records, starting and stopping them, their logs and their
 * status. The streamer does the work, and these handlers only unpack the request and shape the
 * reply. Saving and removing, which change the records, are registered through add_locked, unlike
 * the rest.
 */
#include "api/method_table.h"
#include "streamer/outputs_document.h"
#include "streamer/streamer.h"

namespace solvane {

void add_outputs_methods(MethodTable& methods) {
  methods.add("outputs:list",
              [](Call& call) -> Reply { return outputs_list_public(*call.app.streamer); });

  methods.add_locked("outputs:save", [](Call& call) -> Reply {
    // Named so that the text outlives the call below, which gets only a view of it. No secret sent
    // gives an empty optional, which output_save can tell from a secret sent as empty text.
    const auto secret = as_text(call["secret"]);
    return output_save(*call.app.streamer, call["o"],
                       secret ? std::optional<std::string_view>(*secret) : std::nullopt);
  });

  methods.add_locked("outputs:remove", [](Call& call) -> Reply {
    // The record is gone either way; a vault that could not be written keeps a secret of no one.
    [[maybe_unused]] const auto removed = output_delete(*call.app.streamer, call.text("id"));
    return true;
  });

  methods.add("outputs:start",
              [](Call& call) -> Reply { return output_start(call.app.streamer, call.text("id")); });

  methods.add("outputs:stop", [](Call& call) -> Reply {
    // Answers true whatever the id, as the stop gives no result to report.
    output_stop(*call.app.streamer, call.text("id"));
    return true;
  });

  methods.add("outputs:startAll", [](Call& call) -> Reply {
    return Json(outputs_start_all(call.app.streamer, false));
  });

  methods.add("outputs:stopAll", [](Call& call) -> Reply {
    outputs_stop_all(*call.app.streamer, false);
    return true;
  });

  methods.add("outputs:log", [](Call& call) -> Reply {
    return Json(output_log_lines(*call.app.streamer, call.text("id")));
  });

  methods.add("outputs:status",
              [](Call& call) -> Reply { return outputs_status_list(*call.app.streamer); });
}

}  // namespace solvane
