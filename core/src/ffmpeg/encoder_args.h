#pragma once

// The parts of an encoder's command line that every encoder of the studio shares: the programme
// on standard input, and the audio codec of a stored "audio" setting.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

/// Declares standard input as raw 32-bit float little-endian stereo at 48 kHz, the feeds' blocks,
/// and asks for one progress line a second, which the supervisor reads.
std::vector<std::string> ffmpeg_input_args();

/// "-c:a" and its options, then "-ar" and "-ac", from an "audio" object ("codec", "bitrate" in
/// kbit/s, "vbr", "sampleRate", "channels"); anything else reads as absent. `forced_codec`
/// replaces the stored codec. Opus always runs at 48 kHz.
std::vector<std::string> ffmpeg_codec_args(const Json& audio,
                                           std::optional<std::string_view> forced_codec = {});

/// Output options as FFmpeg reads them from the file that "-fpre" names, one "name=value" line
/// each. Fails on a value that the file cannot carry whole: empty, too long or with a line break.
using NamedOption = std::pair<std::string, std::string>;
Result<std::string> ffmpeg_preset_file(std::span<const NamedOption> options);

}  // namespace solvane
