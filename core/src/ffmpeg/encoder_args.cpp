/*
 * Turns settings into FFmpeg arguments and the text of a preset file. The input arguments are
 * fixed, the codec arguments follow the stored audio object, and the preset is built line by line
 * or refused as a whole.
 */
#include "ffmpeg/encoder_args.h"

#include "base/json.h"

namespace solvane {

constexpr std::int64_t kDefaultKbps = 128;
constexpr std::int64_t kDefaultSampleRate = 44100;
constexpr std::int64_t kOpusSampleRate = 48000;
constexpr std::int64_t kDefaultChannels = 2;
/// FFmpeg reads a preset file in lines of at most this many bytes, the line break included.
constexpr std::size_t kPresetLineBytes = 998;

// FFmpeg applies options to the next file named, so the raw format, rate and channels must stand
// before "-i". Raw samples carry no header to detect, hence the minimal probing. "-nostdin" keeps
// FFmpeg from taking the audio on standard input for keyboard commands.
std::vector<std::string> ffmpeg_input_args() {
  return {"-hide_banner",
          "-nostdin",
          "-loglevel",
          "info",
          "-stats_period",
          "1",
          "-probesize",
          "32",
          "-analyzeduration",
          "0",
          "-f",
          "f32le",
          "-ar",
          "48000",
          "-ac",
          "2",
          "-thread_queue_size",
          "4096",
          "-i",
          "pipe:0"};
}

std::vector<std::string> ffmpeg_codec_args(const Json& audio,
                                           std::optional<std::string_view> forced_codec) {
  // A forced codec replaces only the name; bitrate, rate and channels still come from the stored
  // object.
  const std::string codec =
      forced_codec ? std::string(*forced_codec) : text_at(audio, "codec", "aac");
  const std::string bitrate = fmt::format("{}k", int_at(audio, "bitrate", kDefaultKbps));
  std::vector<std::string> args;
  if (codec == "opus") {
    args = {"-c:a", "libopus", "-b:a", bitrate, "-application", "audio"};
  } else if (codec == "flac") {
    args = {"-c:a", "flac"};
  } else if (codec == "vorbis") {
    args = {"-c:a", "libvorbis", "-b:a", bitrate};
  } else if (codec == "mp3" && bool_at(audio, "vbr")) {
    // Variable bitrate is steered by quality, so the stored bitrate goes unused here.
    args = {"-c:a", "libmp3lame", "-q:a", "2"};
  } else if (codec == "mp3") {
    args = {"-c:a", "libmp3lame", "-b:a", bitrate};
  } else if (codec == "wav") {
    args = {"-c:a", "pcm_s16le"};
  } else if (codec == "mp2") {
    args = {"-c:a", "mp2", "-b:a", bitrate};
  } else {
    // Also catches unknown codec names, so a misspelt one encodes as AAC.
    args = {"-c:a", "aac", "-b:a", bitrate};
  }
  const std::int64_t rate =
      codec == "opus" ? kOpusSampleRate : int_at(audio, "sampleRate", kDefaultSampleRate);
  args.insert(args.end(), {"-ar", std::to_string(rate), "-ac",
                           std::to_string(int_at(audio, "channels", kDefaultChannels))});
  return args;
}

Result<std::string> ffmpeg_preset_file(std::span<const NamedOption> options) {
  std::string file;
  for (const auto& [name, value] : options) {
    // A line break inside a value would end its line early and turn the remainder into a separate
    // option. The 2 counts "=" and the line break: a name of 10 bytes leaves room for a value of
    // 986.
    if (value.empty() || value.find_first_of("\r\n") != std::string::npos ||
        name.size() + value.size() + 2 > kPresetLineBytes) {
      // The message names neither the option nor its value, so a password does not end up in it.
      return fail("A password or key is empty, too long or holds a line break");
    }
    file += fmt::format("{}={}\n", name, value);
  }
  return file;
}

}  // namespace solvane
