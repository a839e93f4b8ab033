#include <fmt/format.h>

#include "automation/automation.h"

namespace solvane {
namespace {

constexpr auto kPrimeTimeout = 8s;
/// Less than this left and nothing queued: the Auto-DJ is asked in time for the segue.
constexpr double kRefillAhead = 20.0;
/// The segue starts this much before its fade would have to, for the length of a tick.
constexpr double kSegueLead = 0.03;
constexpr float kCueOutFade = 0.05F;

/// No change pending: segues and cue-out points of the deck on air.
void advance_on_air(Automation& automation, const PlayoutLinks& links) {
  if (!automation.current_deck || automation.mode != "auto" || automation.paused) return;
  const std::size_t deck = *automation.current_deck;
  if (!deck_plays(automation, deck)) return;
  const DeckSlot& slot = *automation.decks[deck];
  const Track track = slot.track;
  if (track.cue_out > 0 && slot.status->position() >= track.cue_out) {
    engine_send(links.engine, Fade{deck, 0.0F, kCueOutFade, true});
    automation_deck_finished(automation, links, deck);
    return;
  }
  // The DJ takes the programme when this track ends: nothing may start before.
  if (automation.dj_handover_pending) return;
  const double remaining = deck_remaining(slot);
  auto next = rundown_next_playable(automation);
  if (!next && remaining < kRefillAhead && autodj_refill(automation, links)) {
    next = rundown_next_playable(automation);
  }
  if (!next || automation.rundown[*next].type == "stop") return;
  const float fade = automatic_segue_fade(links, track, automation.rundown[*next]);
  // A fade held to half the track starts on time, or the next would come in before that half.
  const double lead = fade < longest_segue(track) ? kSegueLead : 0.0;
  if (fade > 0 && remaining <= fade + lead) {
    (void)automation_play_next(automation, links, "auto", std::nullopt, 0);
  }
}

void complete_start(Automation& automation, const PlayoutLinks& links, const Transition& change) {
  engine_send(links.engine, Play{change.new_deck, change.fade_in});
  // A pause pressed while the deck was awaited holds it: otherwise it would play on while the
  // automation counts as paused, advance nothing at its end and let the dead-air watch sleep.
  if (automation.paused) engine_send(links.engine, Pause{change.new_deck, true});
  if (change.kind == TransitionKind::automatic) {
    rundown_finish_item(automation, links, change.old_deck, "aired");
  } else if (change.kind == TransitionKind::forced) {
    const auto& old_slot = automation.decks[change.old_deck];
    const bool cut = old_slot && deck_remaining(*old_slot) > 2.0;
    rundown_finish_item(automation, links, change.old_deck, cut ? "skipped" : "aired");
  }
  if (change.kind != TransitionKind::none) {
    engine_send(links.engine, Fade{change.old_deck, 0.0F, change.fade_out, true});
  }
  const Track track = automation.decks[change.new_deck]->track;
  library_count_play(links.library, track.id, links.clock.wall());
  const auto& tell = track_kind_is_short(track.kind) ? links.short_on_air : links.now_playing;
  if (tell) tell(track, automation.show);
  automation.changed = true;
}

void fail_start(Automation& automation, const PlayoutLinks& links, const Transition& change) {
  rundown_finish_item(automation, links, change.new_deck, "error");
  toast_notify(links.notifier,
               fmt::format("Could not play \"{}\" — skipped",
                           automation.decks[change.new_deck]->track.title),
               ToastKind::error);
  automation.decks[change.new_deck].reset();
  automation.current_deck.reset();
  if (change.kind != TransitionKind::none) {
    automation.current_deck = change.old_deck;
    // The old deck may have run out while the new one was awaited; its end went unheeded.
    const auto& old_slot = automation.decks[change.old_deck];
    const DeckState old_state = old_slot ? old_slot->status->state.load() : DeckState::stopped;
    if (old_state == DeckState::finished || old_state == DeckState::stopped) {
      automation_finish_silent_deck(automation, links, change.old_deck);
      automation.current_deck.reset();
    }
  }
  if (automation.current_deck && automation.paused) {
    engine_send(links.engine, Pause{*automation.current_deck, true});
  }
  // Nothing on air is nothing paused, which the dead-air watch would take for audio.
  if (!automation.current_deck) automation.paused = false;
  automation.changed = true;
  if (automation.mode == "auto") {
    (void)automation_play_next(automation, links, "auto", std::nullopt, 0);
  }
}

}  // namespace

void automation_deck_step(Automation& automation, const PlayoutLinks& links) {
  rundown_forget_played(automation);
  if (!automation.pending) {
    advance_on_air(automation, links);
    return;
  }
  const Transition change = *automation.pending;
  const auto& slot = automation.decks[change.new_deck];
  if (!slot) {
    automation.pending.reset();
    return;
  }
  const bool failed = slot->status->error;
  const bool primed = slot->status->primed;
  if (primed && !failed) {
    automation.pending.reset();
    complete_start(automation, links, change);
    return;
  }
  if (!failed && links.clock.now() - change.started < kPrimeTimeout) return;
  automation.pending.reset();
  fail_start(automation, links, change);
}

}  // namespace solvane
