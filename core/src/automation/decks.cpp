/*
 * Moves rundown items on and off two decks: picks the next playable item, loads it, works out the
 * fades and logs each item when it ends. A start has two halves. automation_play_next loads the
 * free deck and leaves a transition in automation.pending; automation_deck_step later sends Play
 * once the deck is primed, or gives the start up. Slot and rundown item are tied by uid, and an
 * item is closed only while it is "playing", so one airing gives one log entry. Nothing here locks
 * the Automation: the caller must hold it for the whole call.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "automation/automation.h"
#include "base/log.h"
#include "library/library.h"
#include "logger/logger.h"
#include "logger/notifier.h"

namespace solvane {
namespace {

// Bounds one start: each unplayable item, failed category and passed STOP marker uses up a try, so
// a folder that has gone cannot hold the caller for the whole rundown.
constexpr std::size_t kMostItemsTried = 25;
/// More than this left of an item that is cut short, and it was skipped rather than aired.
constexpr double kSkippedAbove = 2.0;
constexpr float kShortestSegue = 0.15F;
constexpr float kLongestForcedFade = 1.5F;
constexpr float kLongestFadeIn = 2.0F;
constexpr float kQuickStopFade = 2.0F;
constexpr double kNoLoudness = -70;

bool is_short_kind(std::string_view kind) {
  const auto parsed = kTrackKindNames.parse(kind);
  return parsed && track_kind_is_short(*parsed);
}

bool is_spoken_kind(std::string_view kind) { return kind == "podcast" || kind == "news"; }

std::string_view kind_name(const Track& track) { return kTrackKindNames[track.kind]; }

float number_or(const Json& object, std::string_view key, float fallback) {
  return static_cast<float>(as_number(member(object, key)).value_or(fallback));
}

Json settings_member(const Store& store, std::string_view key) {
  return member(*store_view(store, Doc::settings), key);
}

/// The normalised gain of a track, in dB.
float track_gain_db(const Store& store, const Track& track) {
  const Json normalize = settings_member(store, "normalize");
  double gain = track.gain_db;
  const bool on = member(normalize, "on") != Json(false);
  if (on && track.lufs && *track.lufs > kNoLoudness) {
    const double target = as_number(member(normalize, "target")).value_or(-16);
    const double max_cut = as_number(member(normalize, "maxCut")).value_or(12);
    const double max_boost = as_number(member(normalize, "maxBoost")).value_or(6);
    // Bounds that form no range must not fail a start: the boost gives way.
    const double low = -max_cut;
    // With the defaults a track at -23 LUFS wants +7 dB and gets the limit of +6, one at -8 gets
    // -8. A maxCut of -10 would make low 10, above a maxBoost of 6; std::clamp is undefined for
    // that, so high becomes 10 as well.
    const double high = std::max(max_boost, low);
    gain += std::clamp(target - *track.lufs, low, high);
  }
  return static_cast<float>(gain);
}

bool is_regular_file(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(to_path(path), error);
}

/// Where a track ends, in seconds of its file: its cue-out when that lies inside it, else its end.
double track_end(const Track& track) {
  const bool cue_out_ends = track.cue_out > 0 && track.cue_out < track.duration;
  return cue_out_ends ? track.cue_out : track.duration;
}

/// The result of cutting an item short: whether much of it was left.
std::string_view cut_short_result(const DeckSlot& slot) {
  return deck_remaining(slot) > kSkippedAbove ? "skipped" : "aired";
}

// With a deck on air the other one is taken. With none, deck 0 is preferred unless it still plays,
// as it does while automation_stop_deck fades it out: loading it then would cut into that fade.
std::size_t choose_new_deck(const Automation& automation) {
  if (automation.current_deck == 0) return 1;
  if (automation.current_deck == 1) return 0;
  return automation.decks[0] && deck_plays(automation, 0) ? 1 : 0;
}

/// A track item's record when it can be played; else the item is marked and logged "error".
std::optional<Track> playable_track(Item& item, Automation& automation, const PlayoutLinks& links) {
  auto track = library_track_by_id(links.library, item.track_id);
  if (track && !track->missing && is_regular_file(track->path)) return track;
  // Marked, so that the Auto-DJ stops choosing it: a folder that has gone would otherwise have
  // it fill the rundown with failures as fast as it can pick.
  if (track && library_mark_missing(links.library, track->id)) {
    toast_notify(links.notifier,
                 fmt::format("File of \"{}\" not found — skipped and marked missing", track->title),
                 ToastKind::error);
  }
  // The error state also hides the item from rundown_next_playable, so the loop in
  // automation_play_next moves on to the one behind it.
  item.state = "error";
  asrun_item_entry(links.notifier.logger, item, track ? &*track : nullptr, 0, "error",
                   links.clock.wall());
  automation.changed = true;
  return std::nullopt;
}

}  // namespace

// For a deck that was paused or ran out without its end being handled. Does nothing when its item
// is already closed, so a call after rundown_finish_item neither logs again nor sends Unload.
void automation_finish_silent_deck(Automation& automation, const PlayoutLinks& links,
                                   std::size_t deck) {
  const auto& slot = automation.decks[deck];
  if (!slot) return;
  const bool still_playing = std::ranges::any_of(automation.rundown, [&](const Item& item) {
    return item.uid == slot->uid && item.state == "playing";
  });
  if (!still_playing) return;
  rundown_finish_item(automation, links, deck, cut_short_result(*slot));
  engine_send(links.engine, Unload{deck});
}

// Both values count from the start of the file, so the cue-in does not enter. Below zero once the
// position is past the end.
double deck_remaining(const DeckSlot& slot) {
  return track_end(slot.track) - slot.status->position();
}

// Half of the part between cue-in and end: 2 s to 12 s gives 5 s. A longer segue would fade a
// short track before half of it has aired.
double longest_segue(const Track& track) { return (track_end(track) - track.cue_in) / 2; }

// advance_on_air times the next start with this and automation_play_next sets the fade with it, so
// both must keep using the same figure. A 10 s track with an 8 s crossfade gets 5 s.
float automatic_segue_fade(const PlayoutLinks& links, const Track& outgoing, const Item& next) {
  const float fade = crossfade_for_item(links, kind_name(outgoing), next);
  return static_cast<float>(std::min<double>(fade, longest_segue(outgoing)));
}

bool deck_plays(const Automation& automation, std::size_t deck) {
  const auto& slot = automation.decks[deck];
  return slot && slot->status->state == DeckState::playing;
}

CrossfadeSettings crossfade_settings(const Store& store) {
  const Json crossfade = settings_member(store, "crossfade");
  const CrossfadeSettings defaults;
  return {
      .seconds = number_or(crossfade, "seconds", defaults.seconds),
      .jingle_overlap = number_or(crossfade, "jingleOverlap", defaults.jingle_overlap),
      .fade_in_next = as_bool(member(crossfade, "fadeInNext")).value_or(defaults.fade_in_next),
      .stop_fade = number_or(crossfade, "stopFade", defaults.stop_fade),
  };
}

// The order of the cases matters: a short kind on either side takes the jingle overlap even beside
// speech, and only then does speech give 0. For advance_on_air a 0 means no early start: the next
// item waits for the end of the current one. A category item has no kind yet, so the outgoing one
// decides.
float crossfade_for_item(const PlayoutLinks& links, std::string_view outgoing_kind,
                         const Item& next) {
  const CrossfadeSettings settings = crossfade_settings(links.store);
  if (next.type == "stop" || next.type == "note") return 0;
  std::string next_kind;
  if (next.type == "track") {
    if (const auto track = library_track_by_id(links.library, next.track_id)) {
      next_kind = kind_name(*track);
    }
  }
  if (is_short_kind(outgoing_kind) || is_short_kind(next_kind)) return settings.jingle_overlap;
  if (is_spoken_kind(outgoing_kind) || is_spoken_kind(next_kind)) return 0;
  return settings.seconds;
}

namespace {

/// Nothing to play, and what the operator can do about it.
Failure empty_rundown(const Automation& automation, const PlayoutLinks& links) {
  const auto tracks = library_tracks(links.library);
  const bool any_file = std::ranges::any_of(
      tracks, [](const TrackRef& track) { return !track->missing && !track->detached; });
  if (!any_file) return fail("Rundown is empty — add your media folders in Library");
  if (!autodj_enabled(links)) {
    return fail(
        "Rundown is empty — drag tracks from the library, load a playlist, or switch on Auto-DJ");
  }
  if (automation.mode != "auto") {
    return fail("Rundown is empty — drag tracks from the library or load a playlist");
  }
  return fail("Rundown is empty — Auto-DJ found nothing to play: check its rotation in Settings");
}

}  // namespace

// Looks only behind the current item, or from the top when there is none. A STOP marker is
// returned like a track, so the caller must check the type before it starts anything.
std::optional<std::size_t> rundown_next_playable(const Automation& automation) {
  const auto current = rundown_current_index(automation);
  const std::size_t start = current ? *current + 1 : 0;
  for (std::size_t i = start; i < automation.rundown.size(); ++i) {
    const Item& item = automation.rundown[i];
    if (item.state == "queued" && item.type != "note") return i;
  }
  return std::nullopt;
}

// Success does not mean that something started: a start already pending and a STOP marker also
// return without error, so a caller that needs to know looks at automation.pending. start_offset
// counts from the cue-in, and fade_override matters only while an old deck plays.
Result<> automation_play_next(Automation& automation, const PlayoutLinks& links,
                              std::string_view source, std::optional<float> fade_override,
                              double start_offset) {
  if (automation.pending) return {};
  std::optional<std::size_t> chosen;
  std::optional<Track> track;
  for (std::size_t examined = 0; !chosen; ++examined) {
    if (examined == kMostItemsTried) return fail("Nothing playable in the rundown");
    auto next = rundown_next_playable(automation);
    if (!next && autodj_refill(automation, links)) next = rundown_next_playable(automation);
    if (!next) return empty_rundown(automation, links);
    Item& item = automation.rundown[*next];
    if (item.type == "stop") {
      // While the item on air still plays, the marker waits for its end, so that an unplayable
      // item in front of it cannot make the automation run past it.
      if (source == "auto" && automation.current_deck &&
          deck_plays(automation, *automation.current_deck)) {
        // The marker stays queued: automation_deck_finished meets it at the end of the current
        // item, marks it done and stops there.
        return {};
      }
      item.state = "done";
      automation.changed = true;
      // An operator, and backup audio in dead air, go on past the marker.
      if (source == "manual" || source == "silence") continue;
      return {};
    }
    // The category is settled only now, and the item becomes a plain track item, so that the file
    // check, the fade and the log see the picked track.
    if (item.type == "category") {
      const auto picked = autodj_pick(automation, links, item.category, false);
      if (!picked) {
        item.state = "error";
        automation.changed = true;
        continue;
      }
      item.type = "track";
      item.track_id = *picked;
    }
    track = playable_track(item, automation, links);
    if (track) chosen = next;
  }

  const std::size_t new_deck = choose_new_deck(automation);
  auto status = std::make_shared<DeckStatus>();
  RingConsumer ring =
      links.load_deck(track->path, std::max(start_offset + track->cue_in, 0.0), status);
  const float gain_db = static_cast<float>(engine_gain_db(track_gain_db(links.store, *track)));
  engine_send(links.engine, LoadDeck{new_deck, std::move(ring), status, gain_db});

  Transition transition{.started = links.clock.now(), .new_deck = new_deck};
  const auto old_deck = automation.current_deck;
  if (old_deck && automation.decks[*old_deck] && deck_plays(automation, *old_deck)) {
    const bool forced = source == "manual" || source == "schedule";
    transition.kind = forced ? TransitionKind::forced : TransitionKind::automatic;
    transition.old_deck = *old_deck;
    const Track& outgoing = automation.decks[*old_deck]->track;
    const Item& incoming = automation.rundown[*chosen];
    const float fade =
        fade_override.value_or(forced ? crossfade_for_item(links, kind_name(outgoing), incoming)
                                      : automatic_segue_fade(links, outgoing, incoming));
    // A fade of 0 becomes 0.15 s; one of 6 s stays 6 s for an automatic segue but is cut to 1.5 s
    // when forced. The fade-in follows this value up to 2 s, and is left unset for a short kind.
    transition.fade_out = std::max(fade, kShortestSegue);
    if (forced) transition.fade_out = std::min(transition.fade_out, kLongestForcedFade);
    const CrossfadeSettings settings = crossfade_settings(links.store);
    if (settings.fade_in_next && !is_short_kind(kind_name(*track))) {
      transition.fade_in = std::min(transition.fade_out, kLongestFadeIn);
    }
  } else if (old_deck) {
    // Paused or run out: nobody would ever finish it otherwise.
    automation_finish_silent_deck(automation, links, *old_deck);
  }

  Item& item = automation.rundown[*chosen];
  item.state = "playing";
  if (item.source.empty()) item.source = source;
  item.started_at = links.clock.wall();
  automation.decks[new_deck] =
      DeckSlot{.track = *track, .uid = item.uid, .source = std::string(source), .status = status};
  automation.pending = transition;
  // Names the new deck although it is silent until primed. The old one is kept in
  // transition.old_deck, from which fail_start puts it back.
  automation.current_deck = new_deck;
  automation.paused = false;
  automation.changed = true;
  return {};
}

// An end that comes while a start is pending is ignored, because complete_start or fail_start
// closes the outgoing item. So is the end of a deck that is no longer current.
void automation_deck_finished(Automation& automation, const PlayoutLinks& links, std::size_t deck) {
  if (automation.current_deck != deck || automation.pending) return;
  // Closed first: automation_play_next still sees this deck as current, and must find no open
  // item, or it would be logged twice.
  rundown_finish_item(automation, links, deck, "aired");
  if (automation.dj_handover_pending) {
    automation.dj_handover_pending = false;
    automation.dj_on_air = true;
    automation.current_deck.reset();
    automation.changed = true;
    toast_notify(links.notifier, "DJ took over — automation paused until the DJ stops",
                 ToastKind::info);
    return;
  }
  if (automation.mode == "auto" && !automation.paused) {
    auto next = rundown_next_playable(automation);
    bool start = next && automation.rundown[*next].type != "stop";
    if (!next) start = autodj_refill(automation, links);
    if (start) {
      const auto started = automation_play_next(automation, links, "auto", std::nullopt, 0);
      // A start that began nothing (a STOP marker behind unplayable items) leaves nothing on air.
      if (!started || !automation.pending) automation.current_deck.reset();
      automation.changed = true;
      return;
    }
  }
  // Reached when no start was tried: outside auto mode, paused, with nothing to refill from, or
  // with a marker next. The marker is used up here, so the next start goes on behind it.
  if (const auto next = rundown_next_playable(automation);
      next && automation.rundown[*next].type == "stop") {
    automation.rundown[*next].state = "done";
    toast_notify(links.notifier, "Automation stopped at a STOP marker — live segment",
                 ToastKind::info);
  }
  automation.current_deck.reset();
  automation.changed = true;
}

void automation_stop_deck(Automation& automation, const PlayoutLinks& links, bool quick) {
  const CrossfadeSettings settings = crossfade_settings(links.store);
  const float fade = quick ? kQuickStopFade : settings.stop_fade;
  // Taking the pending start out keeps automation_deck_step from sending Play to a deck that is
  // being stopped.
  const auto pending = std::exchange(automation.pending, std::nullopt);
  const auto current = std::exchange(automation.current_deck, std::nullopt);
  const auto stop = [&](std::size_t deck) {
    if (automation.decks[deck]) {
      rundown_finish_item(automation, links, deck, cut_short_result(*automation.decks[deck]));
    }
    engine_send(links.engine, Fade{deck, 0.0F, fade, true});
  };
  if (current) stop(*current);
  // The deck that was to be faded out when the new one started is still on air.
  if (pending && pending->kind != TransitionKind::none && pending->old_deck != current) {
    stop(pending->old_deck);
  }
  automation.paused = false;
  automation.changed = true;
}

// Ignored without a current deck, so nothing on air does not become paused. During a pending start
// the pause goes to the new deck, and complete_start sends it again after its Play.
void automation_set_paused(Automation& automation, const PlayoutLinks& links, bool paused) {
  if (!automation.current_deck) return;
  engine_send(links.engine, Pause{*automation.current_deck, paused});
  automation.paused = paused;
  automation.changed = true;
}

// Matches uid and state together, so an item already closed or gone from the rundown gets no
// further entry. "aired" and "skipped" both leave it "done"; the difference is only in the log.
// Position 62 with a cue-in of 2 is logged as 60 s played.
void rundown_finish_item(Automation& automation, const PlayoutLinks& links, std::size_t deck,
                         std::string_view result) {
  const auto& slot = automation.decks[deck];
  if (!slot) return;
  const double played = slot->status->position() - slot->track.cue_in;
  const auto item = std::ranges::find_if(automation.rundown, [&](const Item& candidate) {
    return candidate.uid == slot->uid && candidate.state == "playing";
  });
  if (item != automation.rundown.end()) {
    item->state = result == "error" ? "error" : "done";
    asrun_item_entry(links.notifier.logger, *item, &slot->track, played, result,
                     links.clock.wall());
  }
  automation.changed = true;
}

// A null track means that the item's own text, or else its category, serves as the title. An item
// that failed before its start has no start time and is logged at now. Seconds that are negative
// or not finite become 0, and 2.5 becomes 3.
void asrun_item_entry(Logger& logger, const Item& item, const Track* track, double played_seconds,
                      std::string_view status, UnixMs now) {
  const auto whole = [](double seconds) {
    return std::isfinite(seconds) ? std::round(std::max(seconds, 0.0)) : 0.0;
  };
  std::string title = item.text.empty() ? item.category : item.text;
  record_asrun(logger, {{"t", item.started_at > 0 ? item.started_at : now},
                        {"title", track ? track->title : title},
                        {"artist", track ? track->artist : ""},
                        {"code", track ? track->code : ""},
                        {"kind", track ? std::string(kind_name(*track)) : item.type},
                        {"category", track ? track->category : item.category},
                        {"trackId", item.track_id},
                        {"playedSec", whole(played_seconds)},
                        {"durationSec", track ? whole(track->duration) : 0.0},
                        {"source", item.source.empty() ? "auto" : item.source},
                        {"status", status},
                        {"ad", item.ad}});
}

}  // namespace solvane
