/*
 * Keeps the address book inside the producer document, next to the archive that removed contacts
 * move to. Saving builds a whole record from the request and inserts it or replaces the one with
 * the same id; removing moves the record instead of deleting it. Both edit the store first and
 * then send a "contacts" event with no details, so a screen has to ask for the list again.
 */
#include "api/built_replies.h"
#include "api/method_table.h"
#include "base/crypto.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "store/store.h"

namespace solvane {
void add_contacts_methods(MethodTable& methods) {
  methods.add("contacts:list",
              [](Call& call) -> Reply { return shared_reply(&contacts_answer, call.app); });

  methods.add("contacts:save", [](Call& call) -> Reply {
    // Anything but an object counts as an empty contact, which the name check below then refuses.
    const Json& given = call["contact"].is_object() ? call["contact"] : Json::object();
    std::string id = trimmed_text_at(given, "id", 20);
    // A contact sent without an id is a new one; a sent id makes the upsert replace that record.
    if (id.empty()) id = short_id();
    // The record holds these keys only, so a save replaces the old contact whole and does not
    // merge with it.
    Json contact{{"id", id},
                 {"name", trimmed_text_at(given, "name", 80)},
                 {"designation", trimmed_text_at(given, "designation", 80)},
                 {"company", trimmed_text_at(given, "company", 100)},
                 {"phone", trimmed_text_at(given, "phone", 40)},
                 {"phone2", trimmed_text_at(given, "phone2", 40)},
                 {"email", trimmed_text_at(given, "email", 120)},
                 {"location", trimmed_text_at(given, "location", 80)},
                 {"tags", trimmed_text_at(given, "tags", 120)},
                 {"notes", trimmed_text_at(given, "notes", 1000)},
                 {"favourite", member(given, "favourite") == true},
                 {"updated", unix_now()},
                 {"by", call.session.name}};
    if (text_at(contact, "name").empty()) return fail("Give the contact a name");
    store_edit(*call.app.doc_store, Doc::producer, [&](Json& producer) {
      json_upsert_by_id(ensure_array(producer, "contacts"), contact);
    });
    emit_event(call.app.event_bus, "contacts", Json::object());
    return contact;
  });

  methods.add("contacts:remove", [](Call& call) -> Reply {
    const std::string id = call.text("id");
    store_edit(*call.app.doc_store, Doc::producer, [&](Json& producer) {
      Json::array_t& contacts = ensure_array(producer, "contacts");
      const auto found = std::ranges::find_if(
          contacts, [&](const Json& contact) { return as_text(member(contact, "id")) == id; });
      // An unknown id leaves the document as it was, though the event and the true reply still
      // follow.
      if (found == contacts.end()) return;
      // Moved out before the erase, which destroys the element and invalidates the iterator.
      Json archived = std::move(*found);
      contacts.erase(found);
      archived["archivedAt"] = unix_now();
      ensure_array(producer, "archive").push_back(std::move(archived));
      store_make_room(*call.app.doc_store, Doc::producer, producer, "archive");
    });
    emit_event(call.app.event_bus, "contacts", Json::object());
    return true;
  });
}

}  // namespace solvane
