/*
 * Keeps the caller cards and the call log, both held in the producer document. A save cleans the
 * card's fields and puts it on the board, or, once the call is finished, moves it to the log, from
 * which displaced entries go on to the archive. After the edit, the screens are sent the whole
 * board again.
 */
#include "api/built_replies.h"
#include "api/method_table.h"
#include "base/crypto.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "store/store.h"

namespace solvane {
namespace {

// A card saved with a status outside this list becomes "waiting".
constexpr std::string_view kStatuses[] = {"waiting", "screening", "ready",
                                          "solvane", "done",      "dropped"};
constexpr std::size_t kLogReplyLimit = 300;

}  // namespace

void add_callers_methods(MethodTable& methods) {
  methods.add("callers:list",
              [](Call& call) -> Reply { return shared_reply(&callers_answer, call.app); });

  methods.add("callers:save", [](Call& call) -> Reply {
    // Anything but an object counts as an empty card, which is then saved with a new id and the
    // status "waiting".
    const Json& given = call["caller"].is_object() ? call["caller"] : Json::object();
    const UnixMs now = unix_now();
    std::string status = text_at(given, "status");
    if (std::ranges::find(kStatuses, status) == std::end(kStatuses)) status = "waiting";
    std::string id = trimmed_text_at(given, "id", 20);
    if (id.empty()) id = short_id();
    Json card{{"id", id},
              {"name", trimmed_text_at(given, "name", 80)},
              {"location", trimmed_text_at(given, "location", 80)},
              {"topic", trimmed_text_at(given, "topic", 200)},
              {"phone", trimmed_text_at(given, "phone", 40)},
              {"line", trimmed_text_at(given, "line", 20)},
              {"contactId", trimmed_text_at(given, "contactId", 20)},
              {"notes", trimmed_text_at(given, "notes", 500)},
              {"status", status},
              {"at", as_int(member(given, "at")).value_or(now)},
              {"changed", now},
              {"by", call.session.name}};
    const bool finished = status == "done" || status == "dropped";
    Store& store = *call.app.doc_store;
    store_edit(store, Doc::producer, [&](Json& producer) {
      if (!member(producer, "callers").is_array()) producer["callers"] = Json::array();
      // The test above has made sure of an array, as `get_ref` throws for a value of another type.
      Json::array_t& callers = producer["callers"].get_ref<Json::array_t&>();
      // A card of a phone line keeps following its line, whoever edits it.
      if (const Json* stored = json_find_by_id(callers, id);
          stored && text_at(*stored, "by") == "Phone") {
        card["by"] = "Phone";
      }
      json_upsert_by_id(callers, card);
      if (!finished) return;
      json_remove_by_id(callers, id);
      std::vector<Json> moved = call_log_push(producer, card);
      // Both documents take their part, or neither: the entries leave the log only once the
      // archive has them.
      store_check_bound(store, Doc::producer, producer);
      // After the bound check, so that a document refused there leaves no entries in the archive
      // that are also still in the log.
      store_append_callarchive(store, std::move(moved));
    });
    // Goes by the status sent and not by a change of it, so saving a card that is already ready
    // announces it again.
    if (status == "ready") {
      const std::string location = text_at(card, "location");
      toast_notify(call.app.notifier,
                   fmt::format("Caller ready for the host: {} {}", text_at(card, "name"),
                               location.empty() ? "" : fmt::format("({})", location)),
                   ToastKind::info);
    }
    emit_event(call.app.event_bus, "callers", producer_list(*call.app.doc_store, "callers"));
    return card;
  });

  methods.add("callers:log", [](Call& call) -> Reply {
    const Json log = producer_list(*call.app.doc_store, "callLog");
    Json newest = Json::array();
    const auto& entries = elements(log);
    // Walks from the end, where the newest entries are: of 350, the reply holds the 350th down to
    // the 51st.
    for (auto entry = entries.rbegin(); entry != entries.rend() && newest.size() < kLogReplyLimit;
         ++entry) {
      newest.push_back(*entry);
    }
    return newest;
  });
}

}  // namespace solvane
