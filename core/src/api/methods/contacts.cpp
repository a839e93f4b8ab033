#include "api/method_table.h"
#include "base/crypto.h"
#include "base/text.h"
#include "phone/caller_board.h"
#include "store/store.h"

namespace solvane {
namespace {

std::string clip_text(const Json& object, std::string_view key, std::size_t limit) {
  return first_chars(trim(text_at(object, key)), limit);
}

}  // namespace

void add_contacts_methods(MethodTable& methods) {
  methods.add("contacts:list",
              [](Call& call) -> Reply { return producer_list(*call.app.doc_store, "contacts"); });

  methods.add("contacts:save", [](Call& call) -> Reply {
    const Json& given = call["contact"].is_object() ? call["contact"] : Json::object();
    std::string id = clip_text(given, "id", 20);
    if (id.empty()) id = short_id();
    Json contact{{"id", id},
                 {"name", clip_text(given, "name", 80)},
                 {"designation", clip_text(given, "designation", 80)},
                 {"company", clip_text(given, "company", 100)},
                 {"phone", clip_text(given, "phone", 40)},
                 {"phone2", clip_text(given, "phone2", 40)},
                 {"email", clip_text(given, "email", 120)},
                 {"location", clip_text(given, "location", 80)},
                 {"tags", clip_text(given, "tags", 120)},
                 {"notes", clip_text(given, "notes", 1000)},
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
      if (found == contacts.end()) return;
      Json archived = std::move(*found);
      contacts.erase(found);
      archived["archivedAt"] = unix_now();
      ensure_array(producer, "archive").push_back(std::move(archived));
    });
    emit_event(call.app.event_bus, "contacts", Json::object());
    return true;
  });
}

}  // namespace solvane
