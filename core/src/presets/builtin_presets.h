#pragma once

// The presets that every studio has, as JSON objects from name to settings. Users' own presets are
// in the "presets" document; the mixer looks a name up in both.

#include <optional>
#include <string_view>

#include "base/json_fwd.h"

namespace solvane {

inline constexpr std::string_view kHostVoicePreset = "Heavy Radio Voice";
inline constexpr std::string_view kGuestVoicePreset = "Guest (untrained)";
inline constexpr std::string_view kRemoteVoicePreset = "Remote / OB line";
inline constexpr std::string_view kCleanVoicePreset = "Clean / Natural";
inline constexpr std::string_view kFlatPreset = "Flat (bypass)";
inline constexpr std::string_view kDefaultMasterPreset = "Kestrava Solid Broadcast";

// The maps of users' presets in the "presets" document.
inline constexpr std::string_view kVoicePresetsKey = "mic";
inline constexpr std::string_view kMasterPresetsKey = "master";

/// Each value reads with `voice_proc_from_json`.
const Json& voice_presets_builtin();
/// Each value reads with `master_cfg_from_json`.
const Json& master_presets_builtin();

/// A copy of the preset with exactly that name (bytes, case and blanks count), whatever its JSON
/// type: users' presets are kept as the screens sent them. Nothing when `presets` is no object.
/// Look in the built-in map first, so that a built-in always wins over a user's preset.
std::optional<Json> preset_in(const Json& presets, std::string_view name);

}  // namespace solvane
