/*
 * Turns a stored output and its secret into the arguments of one FFmpeg child. The builder finds
 * the output by its id and hands it to `output_build_args`, which starts from the shared input
 * arguments and lets the function for the output's type append the rest. Options that are kept off
 * the command line are collected in `hidden` and end up in a preset file, which the arguments only
 * name. The address or file pattern has to be the last argument, because FFmpeg applies options to
 * the output named after them.
 */
#include "streamer/command_lines.h"

#include <cmath>

#include "base/encoding.h"
#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"
#include "ffmpeg/encoder_args.h"
#include "streamer/presets.h"
#include "streamer/streamer.h"
#include "streamer/video_card.h"
#include "vault/vault.h"

namespace solvane {
namespace {

using Args = std::vector<std::string>;

constexpr std::int64_t kUdpPort = 5004;
constexpr std::int64_t kSrtPort = 9000;
constexpr std::int64_t kIcecastPort = 8000;
constexpr std::int64_t kSrtLatencyMs = 300;
constexpr std::int64_t kSplitMinutes = 60;

struct VideoFrame {
  std::int64_t width = 1280;
  std::int64_t height = 720;
  std::int64_t fps = 15;
  std::int64_t kbps = 800;
};

// Multiplies in floating point, so that a huge number in a hand-edited document cannot overflow a
// signed integer on the way. The default SRT latency of 300 ms times 1000 gives the 300000
// microseconds that FFmpeg expects.
std::int64_t times(std::int64_t value, double factor) {
  return saturate_cast<std::int64_t>(static_cast<double>(value) * factor);
}

void append(Args& args, const Args& more) { args.insert(args.end(), more.begin(), more.end()); }

/// "#rrggbb" as FFmpeg writes colours.
std::string ffmpeg_colour(const Json& video, std::string_view key) {
  // "#0b0f17" gives "0x0b0f17". For a text with nothing but '#' in it the search gives npos, and
  // the `min` keeps `substr` from throwing.
  const std::string colour = text_at(video, key, "#000000");
  return "0x" + colour.substr(std::min(colour.find_first_not_of('#'), colour.size()));
}

Result<> udp_args(const Json& output, Args& args) {
  const std::string host = text_at(output, "host");
  if (host.empty()) return fail("Enter the UDP destination address");
  const std::int64_t port = int_at(output, "port", kUdpPort);
  append(args, {"-map", "0:a"});
  append(args, ffmpeg_codec_args(member(output, "audio")));
  if (bool_at(output, "rtp")) {
    append(args, {"-f", "rtp_mpegts", fmt::format("rtp://{}:{}", host, port)});
  } else {
    append(args, {"-f", "mpegts", fmt::format("udp://{}:{}?pkt_size=1316", host, port)});
  }
  return {};
}

/// FFmpeg does not decode the passphrase and stream id when they stand in the address, so they
/// go as options of their own.
Result<> srt_args(const Json& output, const std::string& secret, Args& args,
                  std::vector<std::string>& secrets, std::vector<NamedOption>& hidden) {
  const std::string mode = text_at(output, "srtMode", "caller");
  std::string host = text_at(output, "host");
  // A caller has to know whom to call. A listener needs no host, and without one waits on every
  // IPv4 interface.
  if (host.empty() && mode == "caller") return fail("Enter the SRT destination host");
  if (host.empty()) host = "0.0.0.0";
  std::string query = fmt::format("mode={}&latency={}&pkt_size=1316", mode,
                                  times(int_at(output, "latencyMs", kSrtLatencyMs), 1000));
  Args options;
  if (!secret.empty()) {
    // The list already holds the secret as it is, put there by `output_build_args`; this adds its
    // encoded form. The option itself takes the plain text.
    secrets.push_back(percent_encode(secret));
    query += "&pbkeylen=16";
    hidden.emplace_back("passphrase", secret);
  }
  if (const std::string stream_id = text_at(output, "streamId"); !stream_id.empty()) {
    append(options, {"-srt_streamid", stream_id});
  }
  append(args, {"-map", "0:a"});
  append(args, ffmpeg_codec_args(member(output, "audio")));
  append(args, options);
  append(args, {"-f", "mpegts",
                fmt::format("srt://{}:{}?{}", host, int_at(output, "port", kSrtPort), query)});
  return {};
}

std::string rounded(double value) { return std::to_string(std::lround(value)); }

/// The lower bar, the station title and tagline, and the three now-playing lines.
std::string card_overlay(Streamer& streamer, const Json& output, const Json& video,
                         std::int64_t frame_height) {
  const std::string id = text_at(output, "id");
  overlay_write_np_files(streamer, id);
  // Positions and sizes are shares of the frame's height, so the card looks alike at other
  // resolutions. At 720 the margin `x` is 43 pixels, the bar 216 and the title's font size 54.
  const auto h = static_cast<double>(frame_height);
  const std::string accent = ffmpeg_colour(video, "accent");
  // The child looks for the font, and for the text files below, in the folder it runs in, so no
  // path has to be escaped inside the filter.
  const std::string font = "fontfile=card.ttf";
  const std::string x = rounded(0.06 * h);
  std::string title = text_at(output, "stationName");
  if (title.empty()) title = "ON AIR";
  const std::string tagline = drawtext_clean(text_at(video, "tagline"));

  const std::string bar = rounded(0.3 * h);
  // Each piece begins with a comma because the caller appends the overlay to a filter chain that
  // already has a part. The accent strip, 9 pixels wide at a height of 720, is drawn after the
  // dark bar, or the bar would dim it.
  std::string filter = fmt::format(
      ",drawbox=x=0:y=ih-{0}:w=iw:h={0}:color=black@0.55:t=fill"
      ",drawbox=x=0:y=ih-{0}:w={1}:h={0}:color={2}:t=fill",
      bar, rounded(0.012 * h), accent);
  filter += fmt::format(",drawtext={}:text='{}':x={}:y={}:fontsize={}:fontcolor=white", font,
                        drawtext_clean(title), x, rounded(0.07 * h), rounded(0.075 * h));
  if (!tagline.empty()) {
    filter += fmt::format(",drawtext={}:text='{}':x={}:y={}:fontsize={}:fontcolor=white@0.7", font,
                          tagline, x, rounded(0.17 * h), rounded(0.035 * h));
  }
  // An id from a hand-edited document could break out of the filter or the folder.
  if (!overlay_id_usable(id)) return filter;
  // Here `y` counts up from the lower edge: at a height of 720 the lines start 194, 151 and 83
  // pixels above it, within the bar of 216.
  const struct {
    char letter;
    double y;
    double size;
    std::string colour;
  } lines[] = {
      {'s', 0.27, 0.032, accent}, {'t', 0.21, 0.065, "white"}, {'a', 0.115, 0.042, "white@0.75"}};
  // With `reload=1` FFmpeg reads the file again for each frame, so a new title shows without
  // restarting the child.
  for (const auto& line : lines) {
    filter += fmt::format(
        ",drawtext={}:textfile=np_{}_{}.txt:reload=1:x={}:y=h-{}:fontsize={}:fontcolor={}", font,
        id, line.letter, x, rounded(line.y * h), rounded(line.size * h), line.colour);
  }
  return filter;
}

Result<> rtmp_args(Streamer& streamer, const Json& output, const std::string& secret,
                   bool with_overlay, Args& args, std::vector<NamedOption>& hidden) {
  std::string server = text_at(output, "server");
  if (server.empty()) {
    // An output without a server of its own takes that of its platform's preset; if there is none
    // either, the check below refuses it.
    const Json presets = output_presets();
    server = text_at(member(presets, text_at(output, "platform")), "server");
  }
  if (!server.starts_with("rtmp://") && !server.starts_with("rtmps://")) {
    return fail("Enter the RTMP server URL (rtmp:// or rtmps://)");
  }
  if (!secret.empty()) {
    while (server.ends_with('/')) server.pop_back();
    // The key would be the last part of the address; given apart, the application has to be
    // named too, or FFmpeg would take the address's last part for the key.
    std::string_view path = server;
    // Drops the scheme, the host and the slashes around the rest, so that a server with the path
    // "/live/" gives the application "live". Without a path, the `min` takes away all that is
    // left, and no `rtmp_app` is given.
    path.remove_prefix(path.find("//") + 2);
    path.remove_prefix(std::min(path.find('/'), path.size()));
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (!path.empty()) hidden.emplace_back("rtmp_app", std::string(path));
    hidden.emplace_back("rtmp_playpath", secret);
  }

  const Json& video = member(output, "video");
  const VideoFrame defaults;
  const VideoFrame frame{
      int_at(video, "width", defaults.width), int_at(video, "height", defaults.height),
      int_at(video, "fps", defaults.fps), int_at(video, "bitrate", defaults.kbps)};
  const std::string bg = ffmpeg_colour(video, "bg");
  const std::string fps = std::to_string(frame.fps);
  const std::string image = text_at(video, "image");
  std::string filter;
  // An image that is unset or no longer on the disk does not stop the output: the plain background
  // colour is streamed instead.
  if (text_at(video, "mode") == "image" && !image.empty() && is_file(to_path(image))) {
    // The child runs in another folder than the studio.
    append(args,
           {"-re", "-loop", "1", "-framerate", fps, "-i", to_text(absolute_path(to_path(image)))});
    // Fits the whole picture into the frame and fills the rest with the background: 1000x1000 in a
    // frame of 1280x720 becomes 720x720, with 280 pixels of colour on either side.
    filter = fmt::format(
        "scale={0}:{1}:force_original_aspect_ratio=decrease,pad={0}:{1}:(ow-iw)/2:(oh-ih)/2:"
        "color={2},fps={3}",
        frame.width, frame.height, bg, fps);
  } else {
    append(args, {"-re", "-f", "lavfi", "-i",
                  fmt::format("color=c={}:s={}x{}:r={}", bg, frame.width, frame.height, fps)});
    filter = fmt::format("fps={}", fps);
  }
  // Only a stored `false` turns the overlay off; an output that lacks the member draws it. The
  // caller can leave it out through `with_overlay`.
  if (with_overlay && member(video, "showNowPlaying") != Json(false)) {
    filter += card_overlay(streamer, output, video, frame.height);
  }
  // A key frame every two seconds, so 30 frames at 15 fps. The equal least and greatest distance,
  // with no extra key frames at scene changes, keeps the spacing even, and a player that joins
  // soon finds one to start from.
  const std::string key_frames = std::to_string(times(frame.fps, 2));
  const std::string kbps = fmt::format("{}k", frame.kbps);
  // Input 0 is the sound from `ffmpeg_input_args`; the picture is input 1 because its `-i` was
  // appended after that. The buffer holds two seconds at the full rate: 1600k for 800k.
  append(args, {"-map",
                "1:v",
                "-map",
                "0:a",
                "-vf",
                filter,
                "-c:v",
                "libx264",
                "-preset",
                "veryfast",
                "-tune",
                "stillimage",
                "-pix_fmt",
                "yuv420p",
                "-r",
                fps,
                "-g",
                key_frames,
                "-keyint_min",
                key_frames,
                "-sc_threshold",
                "0",
                "-b:v",
                kbps,
                "-maxrate",
                kbps,
                "-bufsize",
                fmt::format("{}k", times(frame.kbps, 2))});
  append(args, ffmpeg_codec_args(member(output, "audio"), "aac"));
  append(args, {"-flvflags", "no_duration_filesize", "-f", "flv", server});
  return {};
}

// The segment muxer chooses the container by this extension, except for "aac", where `record_args`
// names it.
std::string record_extension(std::string_view codec) {
  if (codec == "aac") return "m4a";
  if (codec == "wav" || codec == "flac" || codec == "opus") return std::string(codec);
  return "mp3";
}

Result<> record_args(const Json& output, const fs::path& data_dir, Args& args) {
  const Json& record = member(output, "record");
  // A relative folder is taken from the data folder; joining an absolute one to that gives the
  // absolute one alone.
  const std::string folder_text = text_at(record, "folder");
  if (folder_text.empty()) return fail("Choose a recording folder");
  // FFmpeg runs in another folder, and reads the whole pattern as a time format.
  const fs::path folder = absolute_path(data_dir / to_path(folder_text));
  if (const auto made = make_folders(folder); !made) {
    return fail("Recording folder: {}", made.error());
  }
  const std::string codec = text_at(member(output, "audio"), "codec");
  // Only the folder has its percent signs doubled, so that the time codes after it still work:
  // "50%" is written "50%%" and comes out as "50%" again.
  const std::string pattern =
      replace_all(to_text(folder), "%", "%%") + "/" +
      fmt::format("{}_%Y-%m-%d_%H-%M-%S.{}", text_at(record, "prefix", "Solvane"),
                  record_extension(codec));
  append(args, {"-map", "0:a"});
  append(args, ffmpeg_codec_args(member(output, "audio")));
  // 60 minutes give 3600 seconds. The timestamps are reset so that the second file starts at zero
  // and not an hour in.
  append(args, {"-f", "segment", "-segment_time",
                std::to_string(times(int_at(record, "splitMinutes", kSplitMinutes), 60)),
                "-strftime", "1", "-reset_timestamps", "1"});
  if (codec == "aac") {
    // Fragments from the start, so a segment cut short by a power failure still plays.
    append(args, {"-segment_format", "mp4", "-segment_format_options",
                  "movflags=+frag_keyframe+empty_moov+default_base_moof:frag_duration=1000000:"
                  "flush_packets=1"});
  }
  args.push_back(pattern);
  return {};
}

Result<> icecast_args(const Json& output, const std::string& secret, Args& args,
                      std::vector<std::string>& secrets, std::vector<NamedOption>& hidden) {
  const std::string host = text_at(output, "host");
  if (host.empty()) return fail("Enter the Icecast/AzuraCast server host");
  std::string mount = text_at(output, "mount", "/");
  if (!mount.starts_with('/')) mount.insert(0, "/");
  // FFmpeg decodes the password as it would in the address, so it is given encoded.
  const std::string password = percent_encode(secret);
  // This is empty for an output without a secret; `output_build_args` removes empty entries at the
  // end.
  secrets.push_back(password);
  if (!secret.empty()) hidden.emplace_back("password", password);
  // Encoded, because an '@' or '/' in the name would otherwise be read as part of the address's
  // structure. An empty name leaves out its '@' as well.
  const std::string user = percent_encode(text_at(output, "user", "source"));
  const std::string target = fmt::format("icecast://{}{}:{}{}", user.empty() ? "" : user + "@",
                                         host, int_at(output, "port", kIcecastPort), mount);
  const std::string codec = text_at(member(output, "audio"), "codec");
  // The container must be one that can be written as an endless stream, without going back to a
  // header: ADTS for AAC, Ogg for the next three. The content type has to change with it, since
  // FFmpeg announces "audio/mpeg" unless told otherwise.
  std::string container = "mp3";
  std::string content_type = "audio/mpeg";
  if (codec == "aac") {
    container = "adts";
    content_type = "audio/aac";
  } else if (codec == "opus" || codec == "flac" || codec == "vorbis") {
    container = "ogg";
    content_type = "audio/ogg";
  }
  std::string station = text_at(output, "stationName");
  if (station.empty()) station = "Kestrava Solvane";
  append(args, {"-map", "0:a"});
  append(args, ffmpeg_codec_args(member(output, "audio")));
  append(args, {"-content_type", content_type, "-ice_name", station, "-ice_description",
                text_at(output, "description"), "-ice_genre", text_at(output, "genre"), "-ice_url",
                text_at(output, "url"), "-ice_public", bool_at(output, "isPublic") ? "1" : "0"});
  // Makes FFmpeg send the stream with the older SOURCE method instead of PUT; `output_normalize`
  // sets the member by the platform.
  if (bool_at(output, "legacy")) append(args, {"-legacy_icecast", "1"});
  if (bool_at(output, "tls")) append(args, {"-tls", "1"});
  append(args, {"-f", container, target});
  return {};
}

}  // namespace

CommandBuilder output_command_builder(std::shared_ptr<Streamer> streamer, std::string id) {
  // The captured pointer keeps the streamer alive for as long as the builder exists.
  return [streamer = std::move(streamer), id = std::move(id)](bool with_overlay) {
    const Json::array_t items = outputs_items(streamer->links.store);
    for (const Json& item : items) {
      if (item.is_object() && as_text(member(item, "id")) == id) {
        return output_build_args(*streamer, item, with_overlay);
      }
    }
    return Result<ChildCommand>(fail("Output was removed"));
  };
}

Result<ChildCommand> output_build_args(Streamer& streamer, const Json& output, bool with_overlay) {
  const std::string id = text_at(output, "id");
  const std::string secret = vault_get(streamer.links.vault, "out:" + id).value_or("");
  ChildCommand command{ffmpeg_input_args(), {secret}, {}};
  std::vector<NamedOption> hidden;
  const std::string type = text_at(output, "type");
  Result<> built;
  if (type == "udp") {
    built = udp_args(output, command.args);
  } else if (type == "srt") {
    built = srt_args(output, secret, command.args, command.secrets, hidden);
  } else if (type == "rtmp") {
    built = rtmp_args(streamer, output, secret, with_overlay, command.args, hidden);
  } else if (type == "record") {
    built = record_args(output, streamer.links.data_dir, command.args);
  } else if (type == "icecast") {
    built = icecast_args(output, secret, command.args, command.secrets, hidden);
  } else {
    built = fail("Unknown output type {}", type);
  }
  if (!built) return Failure(built.error());
  std::erase_if(command.secrets, [](const std::string& text) { return text.empty(); });
  if (!hidden.empty()) {
    auto preset = ffmpeg_preset_file(hidden);
    if (!preset) return Failure(preset.error());
    // Encoded, the id cannot lead out of the folder.
    std::string name = "output-" + percent_encode(id) + ".secret";
    // Before the address, the last argument, which the options are for.
    command.args.insert(command.args.end() - 1, {"-fpre", name});
    // Moved only now, after the arguments took their copy of `name`. An ending of "-f flv ADDRESS"
    // has become "-f flv -fpre NAME ADDRESS", and the options themselves travel in this list.
    command.private_files.push_back({std::move(name), std::move(*preset)});
  }
  return command;
}

}  // namespace solvane
