#pragma once

// The presets that every studio has, as JSON objects from name to settings. Users' own presets are
// in the "presets" document; the mixer looks a name up in both.

#include <string_view>

#include "base/json_fwd.h"

namespace solvane {

inline constexpr std::string_view kHostVoicePreset = "Heavy Radio Voice";
inline constexpr std::string_view kGuestVoicePreset = "Guest (untrained)";
inline constexpr std::string_view kRemoteVoicePreset = "Remote / OB line";
inline constexpr std::string_view kDefaultMasterPreset = "Kestrava Solid Broadcast";

/// Each value reads with `voice_proc_from_json`.
const Json& voice_presets_builtin();
/// Each value reads with `master_cfg_from_json`.
const Json& master_presets_builtin();

}  // namespace solvane
