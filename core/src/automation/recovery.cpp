/*
 * Puts the saved rundown back on air by the wall clock and describes the automation for the
 * screens. The resume needs the rundown of the same session loaded already: it walks forward from
 * the saved item, spends the elapsed seconds on track lengths and has the item it lands on
 * started. Settling the orphans afterwards closes items still marked as playing that no deck
 * holds. The picture is made in two steps, a copy of the state and then its JSON, and the second
 * no longer needs the automation.
 */
#include "automation/automation.h"

namespace solvane {
namespace {

/// Further behind than this, and the saved rundown is not picked up again.
constexpr double kLongestResume = 21'600;
/// A track with less than this left counts as over.
constexpr double kFinishedWithin = 1.0;

// With no cue-out set, the file's duration stands in for it. An id the library does not know gives
// 0, so a resume with time to spend passes over it as finished.
double track_length(const LibraryState& library, const std::string& id) {
  const auto track = library_track_by_id(library, id);
  if (!track) return 0;
  return (track->cue_out > 0 ? track->cue_out : track->duration) - track->cue_in;
}

}  // namespace

// True means that playback was handed on, even when the saved items had all run out; false leaves
// the choice to the caller. Saved 100 s into a 180 s track and resumed 200 s later, the offset is
// 300: that track is done, 120 s remain, and a following track of 240 s starts 120 s in.
bool automation_resume(Automation& automation, const PlayoutLinks& links, const Json& session) {
  const auto index = as_int(member(session, "index"));
  if (!index || *index < 0) return false;
  auto& rundown = automation.rundown;
  const auto at = static_cast<std::size_t>(*index);
  if (automation.mode != "auto" || at >= rundown.size()) return false;
  const double pos = as_number(member(session, "pos")).value_or(0);
  const UnixMs now = links.clock.wall();
  // Without a stored instant no time counts as passed, and the item resumes at its saved position.
  const UnixMs saved_at = as_int(member(session, "savedAt")).value_or(now);
  // A programme the operator paused stood still meanwhile, and comes back paused where it stood.
  const bool paused = as_bool(member(session, "paused")).value_or(false);
  // A stored instant may be anything: the difference is taken where it cannot overflow.
  double offset =
      pos + (paused ? 0.0 : (static_cast<double>(now) - static_cast<double>(saved_at)) / 1000.0);
  // The limit covers position and absence together: 700 s into an item and 21,000 s away make
  // 21,700, which is refused.
  if (offset > kLongestResume) {
    rundown[at].state = "done";
    return false;
  }
  for (std::size_t i = at; i < rundown.size(); ++i) {
    Item& item = rundown[i];
    // A stop ends the walk whatever time is left over. Notes and categories use up no time and are
    // marked done in passing.
    bool found = item.type == "stop";
    if (item.type == "track") {
      const double length = track_length(links.library, item.track_id);
      if (offset < length - kFinishedWithin) {
        found = true;
      } else {
        // Inside the last second this goes below zero: 179.5 s into a track of 180 leaves -0.5,
        // which the start below raises to 0.
        offset -= length;
      }
    }
    if (!found) {
      item.state = "done";
      continue;
    }
    for (std::size_t before = 0; before < i; ++before) {
      if (rundown[before].state == "playing") rundown[before].state = "done";
    }
    // The item may have been saved as playing, so it is queued again before the next one is
    // started.
    item.state = "queued";
    (void)automation_play_next(automation, links, "auto", std::nullopt, std::max(offset, 0.0));
    if (paused) automation_set_paused(automation, links, true);
    toast_notify(links.notifier, "Resumed automatically by the clock", ToastKind::ok);
    return true;
  }
  // Reached when time has outrun every item from the saved one on; only items ahead of it can
  // still be marked as playing.
  for (Item& item : rundown) {
    if (item.state == "playing") item.state = "done";
  }
  (void)automation_play_next(automation, links, "auto", std::nullopt, 0);
  return true;
}

void automation_settle_orphans(Automation& automation) {
  for (Item& item : automation.rundown) {
    if (item.state != "playing") continue;
    // Every loaded deck counts, not just the current one.
    const bool on_a_deck = std::ranges::any_of(
        automation.decks, [&](const auto& slot) { return slot && slot->uid == item.uid; });
    if (!on_a_deck) {
      item.state = "done";
      automation.changed = true;
    }
  }
}

AutomationPicture automation_picture(const Automation& automation) {
  Json decks = Json::array();
  for (std::size_t deck = 0; deck < kDeckCount; ++deck) {
    const auto& slot = automation.decks[deck];
    if (!slot) {
      // An empty deck keeps its place as null, so that a position in the array is still the deck's
      // number.
      decks.push_back(nullptr);
      continue;
    }
    const Track& track = slot->track;
    // A cue-out at or past the end of the file does not count: 200 in a file of 190 s gives an end
    // of 190.
    const bool cue_out_ends = track.cue_out > 0 && track.cue_out < track.duration;
    decks.push_back({{"deck", deck},
                     {"uid", slot->uid},
                     {"trackId", track.id},
                     {"title", track.title},
                     {"artist", track.artist},
                     {"code", track.code},
                     {"kind", kTrackKindNames[track.kind]},
                     {"category", track.category},
                     {"intro", track.intro},
                     {"cueIn", track.cue_in},
                     {"end", cue_out_ends ? track.cue_out : track.duration},
                     {"state", static_cast<int>(slot->status->state.load())},
                     {"current", automation.current_deck == deck}});
  }
  return {.rundown = automation.rundown,
          .rest = {
              {"mode", automation.mode},
              {"paused", automation.paused},
              {"current", automation.current_deck ? Json(*automation.current_deck) : Json(nullptr)},
              {"decks", std::move(decks)},
              {"show", automation.show},
              {"liveShow", or_null(automation.live_show)}}};
}

Json automation_snapshot(AutomationPicture picture) {
  Json snapshot = std::move(picture.rest);
  Json rundown = Json::array();
  for (const Item& item : picture.rundown) rundown.push_back(item_to_json(item));
  snapshot["rundown"] = std::move(rundown);
  return snapshot;
}

}  // namespace solvane
