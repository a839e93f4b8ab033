#pragma once

// Bus, ducking and monitor settings. Gains are in dB, where -90 or less is silence. The reader
// follows the rules in voice_proc.h, and also takes a record as an array of its fields in order.

#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

/// When the music dips by itself. Under any other text, such as "manual", it never does.
namespace duck_mode {
inline constexpr std::string_view kVoice = "voice";  ///< while an open microphone hears a voice
inline constexpr std::string_view kMic = "mic";      ///< while a microphone is open
}  // namespace duck_mode

/// The main output carries the clean programme under this role, and is a monitor under any other.
inline constexpr std::string_view kMainRoleProgram = "program";

struct DuckCfg {
  std::string mode{duck_mode::kVoice};
  float depth = -14;
  float attack = 0.15F;  ///< seconds
  float release = 0.9F;  ///< seconds
  bool operator==(const DuckCfg&) const = default;
};

struct MonitorCfg {
  float level = 0;  ///< of the main output while it is a monitor
  float speaker_level = 0;
  bool dim_speakers_on_mic = true;
  bool dim_main_on_mic = false;
  float dim_db = -90;
  std::string main_role = "monitor";
  float cue_program_db = -12;  ///< the programme under pre-listen
  bool cue_split = false;      ///< pre-listen in the left ear, the programme in the right
  float cue_level = 0;
  bool operator==(const MonitorCfg&) const = default;
};

struct MixCfg {
  float music = 0;
  float carts = 0;
  float master = 0;
  bool music_mute = false;
  bool carts_mute = false;
  DuckCfg duck;
  MonitorCfg monitor;
  bool operator==(const MixCfg&) const = default;
};

Result<MixCfg> mix_cfg_from_json(const Json& value);
Json mix_cfg_to_json(const MixCfg& mix);

}  // namespace solvane
