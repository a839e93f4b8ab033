/*
 * Keeps the "producer" document in step with the phone: it matches numbers to contacts, keeps one
 * card per call in "callers" and replaces the card with a "callLog" entry when the call is logged.
 * Card and entry share an id, which ties them together. Changes are made inside store_edit; the
 * event for the screens goes out after the edit has returned and reads the list from the store
 * again.
 */
#include "phone/caller_board.h"

#include "base/crypto.h"
#include "base/json.h"
#include "store/store.h"

namespace solvane {
namespace {

// Without a minimum, a caller whose number has no digits could match a contact whose phone field
// has none either.
constexpr std::size_t kMinKeyDigits = 7;

// Turns a monotonic instant into wall-clock time by taking the elapsed time off the present. With
// wall at 1,000,000 and an instant 90 s before now, the result is 910,000.
UnixMs wall_of(Instant instant, Instant now, UnixMs wall) {
  return wall - std::chrono::duration_cast<std::chrono::milliseconds>(now - instant).count();
}

void push_callers(const Store& store, const Notifier& notifier) {
  emit_event(notifier.bus, "callers", producer_list(store, "callers"));
}

}  // namespace

std::optional<ContactMatch> phone_contact_lookup(const Store& store, std::string_view number) {
  const std::string key = phone_number_key(number);
  if (key.size() < kMinKeyDigits) return std::nullopt;
  const auto producer = store_view(store, Doc::producer);
  const Json& contacts = member(*producer, "contacts");
  if (!contacts.is_array()) return std::nullopt;
  const auto matches = [&](const Json& contact, std::string_view field) {
    const auto phone = as_text(member(contact, field));
    return phone && phone_number_key(*phone) == key;
  };
  for (const Json& contact : contacts) {
    if (matches(contact, "phone") || matches(contact, "phone2")) {
      return ContactMatch{text_at(contact, "name"), text_at(contact, "id")};
    }
  }
  return std::nullopt;
}

// The id depends on the Call-ID alone, so phone_call_log can work it out again when the call
// carries no card id.
std::string phone_card_id(std::string_view call_id) { return "ph" + md5_hex(call_id).substr(0, 8); }

std::string_view caller_status_of(LineMode mode) {
  switch (mode) {
    case LineMode::talk:
      return "screening";
    case LineMode::hold:
      return "waiting";
    case LineMode::ready:
      return "ready";
    case LineMode::air:
      return "solvane";
  }
  return "screening";
}

void phone_caller_board(Store& store, const Notifier& notifier, const std::string& label,
                        LineMode mode, ActiveCall& call, UnixMs now) {
  // The id is kept in the call, so later updates and the log entry refer to the same card.
  if (call.card_id.empty()) call.card_id = phone_card_id(call.call_id);
  store_edit(store, Doc::producer, [&](Json& producer) {
    if (!member(producer, "callers").is_array()) producer["callers"] = Json::array();
    Json::array_t& callers = producer["callers"].get_ref<Json::array_t&>();
    // A card that exists gets only a new status, time and line. Its name, topic, location and
    // notes stay as they are, so changes made to them since the card was created survive.
    if (Json* card = json_find_by_id(callers, call.card_id)) {
      (*card)["status"] = caller_status_of(mode);
      (*card)["changed"] = now;
      (*card)["line"] = label;
      return;
    }
    callers.push_back({{"id", call.card_id},
                       {"name", call.caller_name},
                       {"phone", call.number},
                       {"line", label},
                       {"contactId", call.contact_id},
                       {"location", ""},
                       {"topic", ""},
                       {"notes", call.incoming ? "" : "Called from the studio"},
                       {"status", caller_status_of(mode)},
                       {"at", now},
                       {"changed", now},
                       {"by", "Phone"}});
  });
  // This runs on every call in ready mode, even when the card already had that status, so a
  // repeated call repeats the toast.
  if (mode == LineMode::ready) {
    toast_notify(notifier,
                 fmt::format("Caller ready for the host: {} ({})",
                             call.caller_name.empty() ? call.number : call.caller_name, label),
                 ToastKind::info);
  }
  push_callers(store, notifier);
}

std::vector<Json> call_log_push(Json& producer, Json entry) {
  if (!member(producer, "callLog").is_array()) producer["callLog"] = Json::array();
  Json::array_t& log = producer["callLog"].get_ref<Json::array_t&>();
  log.push_back(std::move(entry));
  std::vector<Json> moved;
  // New entries go to the end, so the oldest are at the front. With 5003 entries the surplus is 3,
  // and the first three are moved out; the erase then removes the emptied values they leave
  // behind.
  if (log.size() > kCallLogLimit) {
    const auto surplus = static_cast<std::ptrdiff_t>(log.size() - kCallLogLimit);
    moved.assign(std::make_move_iterator(log.begin()),
                 std::make_move_iterator(log.begin() + surplus));
    log.erase(log.begin(), log.begin() + surplus);
  }
  return moved;
}

void phone_call_log(Store& store, const Notifier& notifier, const std::string& label,
                    const ActiveCall& call, std::string_view status, std::string_view notes,
                    Instant now, UnixMs wall) {
  const std::string id = call.card_id.empty() ? phone_card_id(call.call_id) : call.card_id;
  // A call that was never answered counts as 0. Otherwise the seconds are cut, not rounded: 61.9 s
  // is logged as 61.
  const auto duration =
      call.answered_at
          ? std::chrono::duration_cast<std::chrono::seconds>(now - *call.answered_at).count()
          : 0;
  Json entry{{"id", id},
             {"name", call.caller_name},
             {"phone", call.number},
             {"line", label},
             {"contactId", call.contact_id},
             {"status", status},
             {"notes", notes},
             {"direction", call.incoming ? "in" : "out"},
             {"durationSec", duration},
             {"at", wall_of(call.started_at, now, wall)},
             {"changed", wall},
             {"by", "Phone"}};
  std::vector<Json> moved;
  // The card leaves the board as its entry enters the log, so no screen sees the call in neither.
  store_edit(store, Doc::producer, [&](Json& producer) {
    // Looking the key up with find leaves a document without "callers" unchanged, where the []
    // operator would add a null member.
    if (const auto callers = producer.find("callers");
        callers != producer.end() && callers->is_array()) {
      json_remove_by_id(callers->get_ref<Json::array_t&>(), id);
    }
    moved = call_log_push(producer, std::move(entry));
  });
  if (!moved.empty()) store_append_callarchive(store, std::move(moved));
  push_callers(store, notifier);
}

// The list is returned by value, so the caller can keep it after the view is gone.
Json producer_list(const Store& store, std::string_view key) {
  const auto producer = store_view(store, Doc::producer);
  return member(*producer, key);
}

}  // namespace solvane
