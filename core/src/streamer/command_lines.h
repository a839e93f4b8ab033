#pragma once

// The FFmpeg command line of each kind of output: "udp", "srt", "rtmp" (with its video card),
// "record" (segmented files) and "icecast". Built again before every attempt from the stored
// output and its current secret, so an edit reaches a running output at its next reconnection.

#include <memory>
#include <string>

#include "base/json_fwd.h"
#include "ffmpeg/supervisor.h"

namespace solvane {

struct Streamer;

/// The builder of the output with this id: it looks the output up again at every call, and fails
/// with "Output was removed" once it is gone. Runs on the output's supervisor thread.
CommandBuilder output_command_builder(std::shared_ptr<Streamer> streamer, std::string id);

/// The arguments of one stored output and the secrets among them, or a sentence for the user.
/// Creates the recording folder of a "record" output, and writes the now-playing files of an
/// "rtmp" output whose overlay is drawn, so that they exist before FFmpeg starts.
Result<ChildCommand> output_build_args(Streamer& streamer, const Json& output, bool with_overlay);

}  // namespace solvane
