/*
 * Builds a fixed JSON table of output destinations, keyed by preset name, out of two small helpers
 * and three entries written out by hand. The key only names the choice. The "type" inside is what
 * the streamer acts on, so several keys share one type.
 */
#include "streamer/presets.h"

#include "base/json.h"

namespace solvane {

Json output_presets() {
  // An RTMPS address has the type "rtmp" too: the scheme stands only in "server".
  const auto ingest = [](const char* label, const char* server) {
    return Json{{"label", label}, {"type", "rtmp"}, {"server", server}};
  };
  // The type "icecast" also puts an output among those considered for title requests. Port 8000
  // and user "source" match the fallbacks used when such a request is built.
  const auto icecast = [](const char* label, const char* mount) {
    return Json{{"label", label},
                {"type", "icecast"},
                {"port", 8000},
                {"mount", mount},
                {"user", "source"}};
  };
  return {
      {"youtube", ingest("YouTube Live", "rtmp://a.rtmp.youtube.com/live2")},
      {"facebook", ingest("Facebook Live", "rtmps://live-api-s.facebook.com:443/rtmp/")},
      {"tiktok", ingest("TikTok Live", "")},
      {"instagram", ingest("Instagram Live", "")},
      {"twitch", ingest("Twitch", "rtmp://live.twitch.tv/app")},
      {"kick", ingest("Kick", "")},
      {"x", ingest("X (Twitter)", "")},
      {"linkedin", ingest("LinkedIn Live", "")},
      {"restream", ingest("Restream", "rtmp://live.restream.io/live")},
      {"rtmp", ingest("Custom RTMP / RTMPS", "")},
      {"azuracast", icecast("AzuraCast", "/radio.mp3")},
      {"icecast", icecast("Icecast 2", "/live")},
      {"shoutcast", icecast("SHOUTcast 2 (legacy source)", "/")},
      {"srt", {{"label", "SRT"}, {"type", "srt"}}},
      {"udp", {{"label", "UDP / RTP MPEG-TS"}, {"type", "udp"}}},
      {"record", {{"label", "Recorder / Logger"}, {"type", "record"}}},
  };
}

}  // namespace solvane
