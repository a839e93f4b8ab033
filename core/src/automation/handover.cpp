/*
 * Hands the programme over between the automation, a live DJ and backup audio. A DJ takes over at
 * once through automation_stop_deck, or at the end of the track through dj_handover_pending, which
 * automation_deck_finished turns into dj_on_air. When the DJ stops, auto mode starts the next item
 * with the resume fade.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "automation/automation.h"
#include "automation/dead_air.h"

namespace solvane {
namespace {

constexpr float kBackupFade = 1.0F;
constexpr float kDefaultResumeFade = 2.0F;

/// A number beyond what a fade can hold counts as absent: the programme must come back.
float resume_fade(const Store& store) {
  const Json dj = member(*store_view(store, Doc::settings), "dj");
  const double fade = as_number(member(dj, "resumeFade")).value_or(kDefaultResumeFade);
  // NaN fails this comparison too and takes the default. A negative fade passes and is raised
  // where it is used.
  return std::abs(fade) <= std::numeric_limits<float>::max() ? static_cast<float>(fade)
                                                             : kDefaultResumeFade;
}

}  // namespace

void automation_backup_audio(Automation& automation, const PlayoutLinks& links) {
  // With nothing queued, automation_play_next depends on autodj_refill for an item, so the Auto-DJ
  // is switched on before the start.
  if (!rundown_next_playable(automation)) {
    dead_air_enable_auto_dj(links.store);
    automation.mode = "auto";
    automation.changed = true;
  }
  (void)automation_play_next(automation, links, "silence", kBackupFade, 0);
}

void automation_dj_on_air(Automation& automation, const PlayoutLinks& links, bool on_air,
                          bool at_end) {
  if (on_air) {
    if (automation.dj_on_air || automation.dj_handover_pending || !automation.current_deck) return;
    if (at_end) {
      automation.dj_handover_pending = true;
      automation.changed = true;
      toast_notify(links.notifier, "DJ on air — automation will hand over at the end of this track",
                   ToastKind::info);
      return;
    }
    automation.dj_on_air = true;
    automation_stop_deck(automation, links, true);
    toast_notify(links.notifier, "DJ on air — automation paused", ToastKind::info);
    return;
  }
  // A DJ who leaves before the track ends only cancels the handover: dj_on_air is still false, so
  // the track plays on and nothing is restarted.
  if (std::exchange(automation.dj_handover_pending, false)) automation.changed = true;
  if (!automation.dj_on_air) return;
  automation.dj_on_air = false;
  automation.changed = true;
  const float fade = resume_fade(links.store);
  if (automation.mode == "auto" && !automation.current_deck) {
    const auto started = automation_play_next(automation, links, "auto", fade, 0);
    // With nothing on air a start has no fade of its own; the programme comes back gently.
    if (started && automation.pending && automation.pending->kind == TransitionKind::none) {
      automation.pending->fade_in = std::max(fade, 0.0F);
    }
  }
  toast_notify(links.notifier, "DJ off air — automation resumed", ToastKind::info);
}

}  // namespace solvane
