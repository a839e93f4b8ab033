/*
 * Carries out the schedule's programme actions on the rundown and starts playback at once where
 * the timing asks for it. Stop, autodj and live show are finished in their own branches. A track,
 * category or playlist becomes a list of items, loses what lateness has already used up and goes
 * in behind the item on air. Queue timing instead appends the whole list, unless the show is being
 * resumed.
 */
#include <algorithm>

#include "automation/scheduled.h"
#include "base/text.h"

namespace solvane {
namespace {

/// The fade of the new deck when a scheduled start cuts in.
constexpr float kCutInFade = 1.5F;

// The source marks the item as the schedule's own, which drop_saved_copies relies on to recognise
// it after a restart.
Item schedule_item(std::string type) {
  return Item{
      .uid = rundown_new_uid(), .type = std::move(type), .state = "queued", .source = "schedule"};
}

std::vector<Item> playlist_items(Playlists& playlists, std::string_view id) {
  std::vector<Item> items;
  // Kept in a local, so that the elements outlive the loop that reads them.
  const Json playlist = playlists.by_id(id);
  for (const Json& stored : elements(member(playlist, "items"))) {
    Item item = rundown_item_from_json(stored);
    // Replaces whatever source the playlist had stored.
    item.source = "schedule";
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<Item> action_items(const PlayoutLinks& links, const Event& event) {
  switch (event.action) {
    case EventAction::track: {
      Item item = schedule_item("track");
      item.track_id = event.target;
      return {item};
    }
    case EventAction::category: {
      Item item = schedule_item("category");
      item.category = event.target;
      return {item};
    }
    case EventAction::playlist:
      return playlist_items(links.library.playlists, event.target);
    default:
      return {};
  }
}

/// Seconds from an item's cue-in to its end; 0 for anything the library cannot time.
double item_length(const PlayoutLinks& links, const Item& item) {
  // A late start passes over anything of length 0, so stops, notes and categories ahead of the
  // first track still running are dropped with the tracks that have ended.
  if (item.type != "track") return 0;
  const auto track = library_track_by_id(links.library, item.track_id);
  if (!track) return 0;
  return (track->cue_out > 0 ? track->cue_out : track->duration) - track->cue_in;
}

/// Where new items go: right after the item on air, ahead of what was queued after it.
std::size_t next_position(const Automation& automation) {
  return rundown_next_playable(automation).value_or(automation.rundown.size());
}

/// The saved rundown of a show that is resumed still holds the items that had not played: they
/// go, one for each item the show brings again, so that nothing airs twice.
void drop_saved_copies(Automation& automation, const std::vector<Item>& items) {
  auto& rundown = automation.rundown;
  for (const Item& item : items) {
    // Compared by content, as the new items carry fresh uids. A track that the show brings twice
    // removes two saved copies, not all of them.
    const auto copy = std::ranges::find_if(rundown, [&](const Item& saved) {
      return saved.state == "queued" && saved.source == "schedule" && saved.type == item.type &&
             saved.track_id == item.track_id && saved.category == item.category &&
             saved.text == item.text;
    });
    if (copy != rundown.end()) rundown.erase(copy);
  }
}

void switch_to_autodj(Automation& automation, const PlayoutLinks& links) {
  // Written to the settings as well, so the choice is stored beyond the running automation.
  store_edit(links.store, Doc::settings,
             [](Json& settings) { ensure_object(settings, "autoDj")["enabled"] = true; });
  automation.mode = "auto";
  // A track on air plays on; something is started only when no deck is current.
  if (!automation.current_deck) {
    (void)automation_play_next(automation, links, "schedule", std::nullopt, 0);
  }
  automation.changed = true;
}

void begin_live_show(Automation& automation, const PlayoutLinks& links, const Event& event,
                     const ShowChanged& show_changed) {
  automation.live_show = event.name;
  automation.show = event.name;
  // Hard timing stops the deck now. Any other lets the item on air finish and puts a stop behind
  // it that bears the show's name.
  if (event.mode == Timing::hard) {
    automation_stop_deck(automation, links, true);
  } else {
    Item stop = schedule_item("stop");
    stop.text = event.name;
    rundown_insert_items(automation, {stop}, next_position(automation));
  }
  automation.changed = true;
  if (show_changed) show_changed(automation.show);
}

}  // namespace

bool schedule_run_action(Automation& automation, const PlayoutLinks& links, const Event& event,
                         double lateness_seconds, bool resume, const ShowChanged& show_changed) {
  switch (event.action) {
    case EventAction::stop:
      automation_stop_deck(automation, links, false);
      return false;
    case EventAction::autodj:
      switch_to_autodj(automation, links);
      return false;
    case EventAction::live_show:
      begin_live_show(automation, links, event, show_changed);
      return false;
    case EventAction::track:
    case EventAction::category:
    case EventAction::playlist:
      break;
    default:
      return false;
  }

  std::vector<Item> items = action_items(links, event);
  if (items.empty()) {
    toast_notify(links.notifier, fmt::format("Scheduled \"{}\" has nothing to play", event.name),
                 ToastKind::warn);
    return false;
  }
  // A playlist, or anything with a length, counts as a show and ends a live one. A single track or
  // category without a length leaves both names alone.
  if (event.duration_min != 0 || event.action == EventAction::playlist) {
    automation.show = event.name;
    automation.live_show.reset();
  }
  // Queued automatic filler makes way for the scheduled items, while a filler item already playing
  // stays. An action with nothing to play has returned before this and cost the rundown nothing.
  std::erase_if(automation.rundown,
                [](const Item& item) { return item.auto_added && item.state == "queued"; });
  automation.changed = true;

  // Appended in full: lateness drops nothing here.
  if (event.mode == Timing::queue && !resume) {
    rundown_insert_items(automation, std::move(items), std::nullopt);
    return false;
  }
  // Must come before the insert, since the new items would match as copies of themselves.
  if (resume) drop_saved_copies(automation, items);

  double offset = std::max(lateness_seconds, 0.0);
  if (lateness_seconds > 0) {
    std::size_t first = 0;
    while (first < items.size()) {
      const double length = item_length(links, items[first]);
      // For 400 s of lateness and tracks of 180, 200 and 240 s, the first two are dropped, 20 s
      // remain, and the third starts 20 s in.
      if (length > offset) break;
      offset -= length;
      ++first;
    }
    if (first == items.size()) {
      // Tells recovery to fall back on the saved rundown, from which this show's queued copies are
      // already gone.
      if (resume) return true;
      toast_notify(links.notifier,
                   fmt::format("\"{}\" has already finished — continuing automation", event.name),
                   ToastKind::info);
      if (!automation.current_deck) {
        (void)automation_play_next(automation, links, "auto", std::nullopt, 0);
      }
      return false;
    }
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(first));
  }

  rundown_insert_items(automation, std::move(items), next_position(automation));
  // Otherwise the items wait behind the one on air, and the offset goes unused.
  if (event.mode == Timing::hard || resume || !automation.current_deck) {
    (void)automation_play_next(automation, links, "schedule", kCutInFade, offset);
  }
  if (show_changed) show_changed(automation.show);
  return false;
}

std::vector<std::string> schedule_target_ids(std::string_view target) {
  std::vector<std::string> ids;
  // "a,, b" gives "a" and " b".
  for (const std::string_view piece : split(target, ',')) {
    if (!piece.empty()) ids.emplace_back(piece);
  }
  return ids;
}

}  // namespace solvane
