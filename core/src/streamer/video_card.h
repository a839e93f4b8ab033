#pragma once

// The texts of an RTMP output's video card. The station title and the tagline stand in the
// filter itself; the show, title and artist lines are files that FFmpeg reads again for every
// frame, so the picture follows what is on air without a restart.

#include <string>
#include <string_view>

namespace solvane {

struct Streamer;

/// Rewrites the output's "np_{id}_t.txt", "np_{id}_a.txt" and "np_{id}_s.txt" in the working
/// folder from what is on air, each by a rename, so FFmpeg never reads half a file. Never fails:
/// a file that cannot be written keeps what it held. Any thread.
void overlay_write_np_files(Streamer& streamer, std::string_view id);

/// Whether an id can name the card's text files and stand in its filter as it is.
bool overlay_id_usable(std::string_view id);

/// One line of a text file: no line ends, "%" or "\", at most 70 characters, a space for none.
std::string np_text_clip(std::string_view text);

/// A text that can stand between the quotes of a drawtext filter: without "%", "'", ",", ":",
/// ";" and "\".
std::string drawtext_clean(std::string_view text);

}  // namespace solvane
