/*
 * Carries short messages from the producer to the screens and records that they were seen.
 * Messages sit in the producer document, oldest first, and only the latest 50 are kept. Each
 * change is stored before its event goes out, so a screen that asks again on the event finds it.
 */
#include "api/built_replies.h"
#include "api/method_table.h"
#include "base/crypto.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kMessageChars = 240;
constexpr std::size_t kMessagesKept = 50;

}  // namespace

void add_producer_methods(MethodTable& methods) {
  methods.add("producer:message", [](Call& call) -> Reply {
    // Trimmed before the cut, so leading spaces use up none of the 240 characters.
    const std::string text = first_chars(trim(call.text("text")), kMessageChars);
    if (text.empty()) return fail("Type a message");
    // Only a JSON true makes a message urgent; the text "true" or the number 1 does not.
    Json message{{"id", short_id()},          {"text", text},    {"urgent", call["urgent"] == true},
                 {"from", call.session.name}, {"t", unix_now()}, {"ack", false}};
    store_edit(*call.app.doc_store, Doc::producer, [&](Json& producer) {
      Json::array_t& messages = ensure_array(producer, "messages");
      messages.push_back(message);
      if (messages.size() > kMessagesKept) {
        // Drops from the front: with 51 messages, the first goes.
        messages.erase(messages.begin(), messages.end() - kMessagesKept);
      }
    });
    emit_event(call.app.event_bus, "producerMsg", message);
    return message;
  });

  methods.add("producer:messages",
              [](Call& call) -> Reply { return shared_reply(&messages_answer, call.app); });

  methods.add("producer:ack", [](Call& call) -> Reply {
    const std::string id = call.text("id");
    store_edit(*call.app.doc_store, Doc::producer, [&](Json& producer) {
      for (Json& message : ensure_array(producer, "messages")) {
        // An id no longer in the list marks nothing, yet the event is still sent.
        if (as_text(member(message, "id")) == id) message["ack"] = true;
      }
    });
    emit_event(call.app.event_bus, "producerAck", {{"id", id}, {"by", call.session.name}});
    return true;
  });
}

}  // namespace solvane
