#pragma once

// What is on air, sent to the outputs that show or announce it: the video cards of RTMP outputs
// through their text files, and every live Icecast output through the server's metadata request.

#include <cstdint>
#include <string>
#include <string_view>

#include "streamer/streamer.h"

namespace solvane {

/// Stores the texts for the video cards, rewrites every RTMP output's text files and sends the
/// song to every live Icecast output (not over TLS, not Opus or Vorbis, whose titles travel in
/// the stream), one short thread each. Returns without waiting for any server.
void outputs_push_metadata(Streamer& streamer, const OverlayTexts& texts);

/// A new show with the same track.
void outputs_push_show(Streamer& streamer, std::string_view show);

/// Sends the song on air to the Icecast output with this id, which has just gone live: a server
/// shows no title for a new connection until it is told one. Nothing for an output that takes no
/// titles, or while nothing with a title is on air. Returns without waiting for the server.
void output_send_title(Streamer& streamer, std::string_view id);

/// "Artist - Title", or whichever of the two is set.
std::string song_text(const OverlayTexts& texts);

struct IcecastTitle {
  std::string host;
  std::uint16_t port = 8000;
  /// With its leading "/".
  std::string mount;
  std::string user;
  std::string password;
  std::string song;
};

/// The whole HTTP/1.0 request that sets a mount's title.
std::string icecast_metadata_request(const IcecastTitle& title);

/// Sends the request and reads a little of the answer, with 5 s limits. Every failure is silent:
/// the next title tries again. Waits, so it runs on a thread of its own.
void icecast_metadata_update(const IcecastTitle& title);

}  // namespace solvane
