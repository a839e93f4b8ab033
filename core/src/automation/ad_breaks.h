#pragma once

// Commercial breaks going into the rundown. The tick fires each break of today's plan once, at
// its time, or records it as missed when the studio comes back more than "lateMinutes" late; a
// screen may fire one by hand. Callers hold no automation lock: these take it themselves.

#include <string_view>

#include "ads/plan.h"
#include "automation/automation.h"

namespace solvane {

/// Queues an "AD BREAK" note and the break's spots to play next, each spot carrying its ad data
/// and `source`. In mode "auto" a hard break starts at once, fading what plays over 1.2 s, and any
/// break starts when nothing plays.
void ads_air_break(Playout& playout, const PlannedBreak& planned, std::string_view source);

/// The tick's pass over today's breaks: each that is due and not yet fired is aired, or its spots
/// are logged as missed when it is too late.
void ads_air_due_breaks(Playout& playout, Commercials& ads);

}  // namespace solvane
