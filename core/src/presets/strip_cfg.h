#pragma once

// One input channel of the mixer. The reader follows the rules in voice_proc.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"
#include "presets/voice_proc.h"

namespace solvane {

/// The roles that mean something. A strip may hold any other text, and keeps it.
namespace strip_role {
inline constexpr std::string_view kMic = "mic";
inline constexpr std::string_view kLine = "line";
inline constexpr std::string_view kPhone = "phone";
inline constexpr std::string_view kProducer = "producer";  ///< heard in the headphones only
inline constexpr std::string_view kRemote = "remote";
}  // namespace strip_role

struct StripCfg {
  std::string id;  ///< empty until the strip is added to the mixer
  std::string name = "Mic";
  std::string role{strip_role::kMic};
  /// Empty, a sound-card input's name, or "remote:<id>", "dj:<n>", "talk:<n>", "line:<n>",
  /// "mic:<n>".
  std::string input;
  std::uint64_t channel = 0;  ///< of the input, counted from 0
  float trim = 0;             ///< dB
  bool phase = false;         ///< inverts the polarity
  float pan = 0;              ///< -1 (left) to 1 (right)
  float fader = 0;            ///< dB; -90 or less is silence
  bool mute = false;
  bool live = false;                      ///< on air
  bool pfl = false;                       ///< heard in the headphones
  bool vox = true;                        ///< a voice on this strip dips the music
  std::string preset = "Broadcast Male";  ///< only a label: the processing is `proc`
  VoiceProc proc;
  bool talkback = false;  ///< talks to callers and remote contributors off air
  bool operator==(const StripCfg&) const = default;
};

inline StripCfg strip_cfg_default() { return {}; }

Result<StripCfg> strip_cfg_from_json(const Json& value);
Json strip_cfg_to_json(const StripCfg& strip);

/// The elements of an array that read as strips, in order.
std::vector<StripCfg> mic_strips_from_json(const Json& value);

}  // namespace solvane
