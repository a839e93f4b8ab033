/*
 * Keeps the rundown's items in order, from building them out of requests and stored sessions to
 * editing, trimming and saving them. Edits find their item by uid, because positions shift, and
 * whatever is inserted at a position or moved lands behind the item on the current deck. An edit
 * that alters the list raises `changed`. Saving copies the state under the automation lock and
 * makes the JSON after releasing it, while a second lock lets one save run at a time.
 */
#include <algorithm>
#include <cmath>

#include "automation/automation.h"
#include "base/crypto.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::size_t kLongestTrackId = 40;
/// A track id sent as a bare text is taken longer, though no real id comes near either.
constexpr std::size_t kLongestBareTrackId = 200;
constexpr std::size_t kLongestCategory = 80;
constexpr std::size_t kLongestText = 200;
constexpr std::size_t kLongestSource = 20;
// Both the length of a saved session and the length down to which played items are forgotten.
constexpr std::size_t kSavedItems = 800;
/// Two of the largest playlists queued at once, and a day of music played.
constexpr std::size_t kMostItems = 10'000;
constexpr std::size_t kUidLength = 12;

// Any state other than these two counts as played, so an item restored with an unknown state can
// be trimmed like a finished one.
bool is_played(const Item& item) { return item.state != "playing" && item.state != "queued"; }

bool is_item_type(std::string_view type) {
  return type == "track" || type == "stop" || type == "note" || type == "category";
}

// Text over the limit is shortened, not refused.
std::string cut_text(const Json& object, std::string_view key, std::size_t limit) {
  return first_chars(text_at(object, key), limit);
}

/// A stored text key: absent gives the default, another type makes the element unreadable.
bool read_text(const Json& object, std::string_view key, std::string& into) {
  if (!object.contains(key)) return true;
  const auto text = as_text(object.at(key));
  if (!text) return false;
  into = *text;
  return true;
}

}  // namespace

// Twelve characters of a UUID are eight hex digits, a dash and three more digits, so a uid is
// random but shorter than a full UUID.
std::string rundown_new_uid() { return uuid_v4().substr(0, kUidLength); }

// Never refuses: an unknown type stays "track", and a value that is neither text nor object gives
// a track item with no id filled in. A uid or state in the input is ignored, so the same stored
// list can be queued twice without two items sharing a uid.
Item rundown_item_from_json(const Json& value) {
  Item item{.uid = rundown_new_uid(), .type = "track", .state = "queued"};
  if (const auto text = as_text(value)) {
    item.track_id = first_chars(*text, kLongestBareTrackId);
  } else if (value.is_object()) {
    const std::string type = text_at(value, "type");
    if (is_item_type(type)) item.type = type;
    item.track_id = cut_text(value, "trackId", kLongestTrackId);
    item.category = cut_text(value, "category", kLongestCategory);
    item.text = cut_text(value, "text", kLongestText);
    item.source = cut_text(value, "source", kLongestSource);
    item.auto_added = as_bool(member(value, "auto")).value_or(false);
  }
  return item;
}

// Elements past the limit are left out without an error.
std::vector<Item> rundown_restore_items(const Json& value) {
  std::vector<Item> items;
  const auto& list = elements(value);
  for (std::size_t i = 0; i < std::min(list.size(), kMostItemsAtOnce); ++i) {
    items.push_back(rundown_item_from_json(list[i]));
  }
  return items;
}

Json item_to_json(const Item& item) {
  Json json{{"uid", item.uid},           {"type", item.type},     {"trackId", item.track_id},
            {"category", item.category}, {"text", item.text},     {"state", item.state},
            {"auto", item.auto_added},   {"source", item.source}, {"startedAt", item.started_at}};
  // Only a commercial spot carries its break's data.
  if (!item.ad.is_null()) json["ad"] = item.ad;
  return json;
}

// The counterpart of item_to_json: unlike rundown_item_from_json it keeps the stored uid and
// state. A missing key leaves the field's default, while a key of the wrong type rejects the whole
// item.
std::optional<Item> rundown_item_deserialize(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Item item;
  const bool texts = read_text(value, "uid", item.uid) && read_text(value, "type", item.type) &&
                     read_text(value, "trackId", item.track_id) &&
                     read_text(value, "category", item.category) &&
                     read_text(value, "text", item.text) && read_text(value, "state", item.state) &&
                     read_text(value, "source", item.source);
  if (!texts) return std::nullopt;
  if (value.contains("auto")) {
    const auto flag = as_bool(value.at("auto"));
    if (!flag) return std::nullopt;
    item.auto_added = *flag;
  }
  if (value.contains("startedAt")) {
    const auto started = as_int(value.at("startedAt"));
    if (!started) return std::nullopt;
    item.started_at = *started;
  }
  if (value.contains("ad")) item.ad = value.at("ad");
  return item;
}

// Looked up afresh at each call, as inserts and removals move the item. Empty when no deck is
// current, when that deck holds nothing, or when its item has left the rundown.
std::optional<std::size_t> rundown_current_index(const Automation& automation) {
  if (!automation.current_deck) return std::nullopt;
  const auto& slot = automation.decks[*automation.current_deck];
  if (!slot) return std::nullopt;
  const auto found = std::ranges::find(automation.rundown, slot->uid, &Item::uid);
  if (found == automation.rundown.end()) return std::nullopt;
  return static_cast<std::size_t>(found - automation.rundown.begin());
}

void rundown_insert_items(Automation& automation, std::vector<Item> items,
                          std::optional<std::size_t> at) {
  auto& rundown = automation.rundown;
  // Played items give way, oldest first; what is still to play is refused to a request rather
  // than dropped. The studio's own inserts are always taken.
  const auto played = static_cast<std::size_t>(std::ranges::count_if(rundown, is_played));
  // With 9,990 items, 50 of them played, a request for 70 more would need 10,010 places and is
  // refused before anything changes. A request for 40 fits: the list grows to 10,030 and the 30
  // oldest played items go.
  if (rundown.size() - played + items.size() > kMostItems && RequestWrites::active()) {
    throw TooLargeToStore(
        fmt::format("Too large to store: the rundown holds at most {} items", kMostItems));
  }
  std::size_t position = rundown.size();
  if (at) {
    position = std::min(*at, rundown.size());
    // Nothing may land at or before the item on air: with that one at 4, a wish for position 2
    // becomes 5.
    if (const auto current = rundown_current_index(automation)) {
      position = std::max(position, *current + 1);
    }
  }
  rundown.insert(rundown.begin() + static_cast<std::ptrdiff_t>(position),
                 std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  // Taking the smaller value first keeps the unsigned difference from wrapping below zero. If too
  // few items are played, the list stays over the limit.
  std::size_t surplus = rundown.size() - std::min(rundown.size(), kMostItems);
  std::erase_if(rundown, [&](const Item& item) {
    if (surplus == 0 || !is_played(item)) return false;
    --surplus;
    return true;
  });
  automation.changed = true;
}

void rundown_queue_next(Automation& automation, std::vector<Item> items) {
  // With nothing left to play, the items go to the end.
  const std::size_t at = rundown_next_playable(automation).value_or(automation.rundown.size());
  rundown_insert_items(automation, std::move(items), at);
}

// The playing item and an unknown uid are both passed over silently, and `changed` stays as it
// was.
void rundown_remove_item(Automation& automation, std::string_view uid) {
  auto& rundown = automation.rundown;
  const auto found = std::ranges::find_if(
      rundown, [&](const Item& item) { return item.uid == uid && item.state != "playing"; });
  if (found == rundown.end()) return;
  rundown.erase(found);
  automation.changed = true;
}

void rundown_move_item(Automation& automation, std::string_view uid, std::size_t to) {
  auto& rundown = automation.rundown;
  const auto found = std::ranges::find(rundown, uid, &Item::uid);
  if (found == rundown.end() || found->state == "playing") return;
  const auto old_position = static_cast<std::size_t>(found - rundown.begin());
  // Taken out before the erase, which destroys the element and makes the iterator invalid.
  Item item = std::move(*found);
  rundown.erase(found);
  // `to` counts positions with the item still in the list. Moving the item at 2 to 5 inserts it at
  // 4 once it is out, just ahead of the one that stood at 5.
  std::size_t target = old_position < to ? to - 1 : to;
  target = std::min(target, rundown.size());
  // Asked after the erase, which may have shifted the item on air. Its index is below the size, so
  // one past it is still a valid place to insert.
  if (const auto current = rundown_current_index(automation); current && !rundown.empty()) {
    target = std::max(target, *current + 1);
  }
  rundown.insert(rundown.begin() + static_cast<std::ptrdiff_t>(target), std::move(item));
  automation.changed = true;
}

// Only the state changes; the item keeps its uid and its place in the list.
void rundown_requeue_item(Automation& automation, std::string_view uid) {
  for (Item& item : automation.rundown) {
    if (item.uid == uid && item.state != "playing") {
      item.state = "queued";
      automation.changed = true;
      return;
    }
  }
}

void rundown_clear_played(Automation& automation) {
  std::erase_if(automation.rundown, is_played);
  automation.changed = true;
}

// What is still to play is never dropped to reach the limit: of 850 items with 30 played, the
// surplus is 50, but only those 30 go and 820 stay.
void rundown_forget_played(Automation& automation) {
  if (automation.rundown.size() <= kSavedItems) return;
  std::size_t surplus = automation.rundown.size() - kSavedItems;
  std::erase_if(automation.rundown, [&](const Item& item) {
    if (surplus == 0 || !is_played(item)) return false;
    --surplus;
    return true;
  });
  automation.changed = true;
}

void rundown_clear_upcoming(Automation& automation) {
  std::erase_if(automation.rundown, [](const Item& item) { return item.state == "queued"; });
  automation.changed = true;
}

namespace {

/// What the saved session holds, taken under the automation lock and made into JSON after it: a
/// copy of the items takes a small part of the time their JSON does.
struct SessionPicture {
  std::vector<Item> items;
  // Stays -1 with nothing on air, which automation_resume refuses.
  std::int64_t index = -1;
  Json pos = 0.0;
  std::string mode;
  std::string show;
  bool paused = false;
};

SessionPicture session_picture(const Automation& automation) {
  const auto& rundown = automation.rundown;
  // The newest items are kept, counted from the end of the list.
  const std::size_t first = rundown.size() > kSavedItems ? rundown.size() - kSavedItems : 0;
  SessionPicture picture{
      .items = {rundown.begin() + static_cast<std::ptrdiff_t>(first), rundown.end()},
      .mode = automation.mode,
      .show = automation.show,
      .paused = automation.paused};
  if (automation.current_deck && automation.decks[*automation.current_deck]) {
    const DeckSlot& slot = *automation.decks[*automation.current_deck];
    // Measured from the cue-in, as the track lengths are that automation_resume compares it with.
    const double seconds = slot.status->position() - slot.track.cue_in;
    // JSON has no way to write an infinity or a NaN.
    picture.pos = std::isfinite(seconds) ? Json(seconds) : Json(nullptr);
    const auto found = std::ranges::find(rundown, slot.uid, &Item::uid);
    if (found != rundown.end()) {
      // Counts within the saved part: of 1,000 items the first 200 are cut, so the item at 350 is
      // saved as 150. An item on air among those cut gives a negative index, hence the signed
      // subtraction.
      picture.index =
          static_cast<std::int64_t>(found - rundown.begin()) - static_cast<std::int64_t>(first);
    }
  }
  return picture;
}

Json session_json(const SessionPicture& picture, UnixMs now) {
  Json items = Json::array();
  for (const Item& item : picture.items) items.push_back(item_to_json(item));
  return {{"rundown", std::move(items)}, {"index", picture.index}, {"pos", picture.pos},
          {"mode", picture.mode},        {"savedAt", now},         {"show", picture.show},
          {"paused", picture.paused}};
}

// The caller holds `session_turn`; without it an older picture could be stored over a newer one.
void save_session_in_turn(Playout& playout) {
  // The automation lock lasts for this statement only, so neither the JSON nor the store keeps the
  // automation waiting.
  const SessionPicture picture = session_picture(*playout.state.lock());
  store_put(playout.links.store, Doc::session, session_json(picture, playout.links.clock.wall()));
}

}  // namespace

Json rundown_save(const Automation& automation, UnixMs now) {
  return session_json(session_picture(automation), now);
}

void playout_save_session(Playout& playout) {
  const std::lock_guard turn(playout.session_turn);
  save_session_in_turn(playout);
}

// Gives up at once if another save is running. That one may have taken its picture already, so the
// latest change can be left for a later save.
void playout_try_save_session(Playout& playout) {
  const std::unique_lock turn(playout.session_turn, std::try_to_lock);
  if (turn) save_session_in_turn(playout);
}

void playout_save_session_now(Playout& playout) {
  playout_save_session(playout);
  // Whatever saved after this one is newer still; the file ends up with the newest either way.
  (void)store_flush_now(playout.links.store, Doc::session);
}

// Unreadable items are skipped and the rest keep their saved states, so one may be marked as
// playing with no deck behind it until recovery settles it. The pause is not restored here;
// automation_resume reads it from the session.
void rundown_load(Automation& automation, const Json& session) {
  automation.rundown.clear();
  for (const Json& element : elements(member(session, "rundown"))) {
    if (auto item = rundown_item_deserialize(element)) automation.rundown.push_back(*item);
  }
  automation.mode = text_at(session, "mode") == "assist" ? "assist" : "auto";
  automation.show = text_at(session, "show");
  automation.changed = true;
}

}  // namespace solvane
