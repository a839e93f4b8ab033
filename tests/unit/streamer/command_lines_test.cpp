/*
 * Builds FFmpeg command lines for the output types and compares them argument by argument, mostly
 * as one joined string. An output is a Json object; its secret lies in the vault under the
 * output's id and reaches FFmpeg through a private file, not through the arguments. Building also
 * has effects on the disk: it creates recording folders and the first text files of the video
 * card. Wrong settings come back as an error text instead of a command. The last test shows that a
 * command builder looks its output up in the store at each call.
 */
#include "streamer/command_lines.h"

#include <gmock/gmock.h>

#include "base/text.h"
#include "ffmpeg/encoder_args.h"
#include "streamer/video_card.h"
#include "streamer_fixture.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

/// The arguments after the 20 of the input.
std::vector<std::string> tail(const ChildCommand& command) {
  // Needs at least 20 arguments. An option and its value count as two, so a change to the input
  // arguments changes this number as well.
  return {command.args.begin() + 20, command.args.end()};
}

// An empty argument shows up as two spaces in a row, as after "-ice_description" below.
std::string joined(const std::vector<std::string>& args) { return join(args, " "); }

struct CommandLines : StreamerTest {
  Result<ChildCommand> build(Json output, bool overlay = true) {
    return output_build_args(*streamer, output, overlay);
  }
  // Stores under "out:<id>", the vault name that the builder looks for. A failed ASSERT here ends
  // only this helper, not the test that called it.
  void secret(std::string_view id, std::string_view value) {
    ASSERT_TRUE(vault_put(*vault, fmt::format("out:{}", id), value));
  }
};

TEST(EncoderArgs, DeclareTheFeedAndPickTheCodec) {
  // Raw samples carry no header, so the format, rate and channels have to be declared before the
  // input: 32-bit floats, 48000 Hz, stereo.
  EXPECT_EQ(join(ffmpeg_input_args(), " "),
            "-hide_banner -nostdin -loglevel info -stats_period 1 -probesize 32 -analyzeduration 0 "
            "-f f32le -ar 48000 -ac 2 -thread_queue_size 4096 -i pipe:0");
  // Opus stays at 48000 Hz although 44100 was asked for. "vbr" puts a quality in place of the
  // bitrate, a bitrate of 2.5 falls back to 128k, and flac and wav get no bitrate. Codec names are
  // matched exactly, so "MP3" gives the default, aac.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "-c:a aac -b:a 128k -ar 44100 -ac 2"},
      {{{"codec", "opus"}, {"bitrate", 96}, {"sampleRate", 44100}},
       "-c:a libopus -b:a 96k -application audio -ar 48000 -ac 2"},
      {{{"codec", "mp3"}, {"vbr", true}}, "-c:a libmp3lame -q:a 2 -ar 44100 -ac 2"},
      {{{"codec", "mp3"}, {"bitrate", 2.5}, {"channels", 1}},
       "-c:a libmp3lame -b:a 128k -ar 44100 -ac 1"},
      {{{"codec", "flac"}, {"sampleRate", 48000}}, "-c:a flac -ar 48000 -ac 2"},
      {{{"codec", "vorbis"}}, "-c:a libvorbis -b:a 128k -ar 44100 -ac 2"},
      {{{"codec", "wav"}}, "-c:a pcm_s16le -ar 44100 -ac 2"},
      {{{"codec", "mp2"}, {"bitrate", 256}}, "-c:a mp2 -b:a 256k -ar 44100 -ac 2"},
      {{{"codec", "MP3"}}, "-c:a aac -b:a 128k -ar 44100 -ac 2"},
      {Json("not an object"), "-c:a aac -b:a 128k -ar 44100 -ac 2"},
  };
  for (const auto& [audio, expected] : cases) {
    EXPECT_EQ(join(ffmpeg_codec_args(audio), " "), expected) << audio;
  }
  // The second argument forces a codec over the one in the settings, as the RTMP output needs.
  EXPECT_EQ(join(ffmpeg_codec_args({{"codec", "mp3"}}, "aac"), " "),
            "-c:a aac -b:a 128k -ar 44100 -ac 2");
}

TEST_F(CommandLines, EachTypeReachesItsDestination) {
  // Only the rows with the id "k1" have a secret, and only they get "-fpre" with the file that
  // holds it.
  secret("k1", "p&ss word");
  // The defaults show where a field is left out: port 5004 for UDP, 9000 for SRT, 8000 for
  // Icecast. SRT takes its latency in microseconds, so 120 ms becomes 120000. A listener needs no
  // host and binds to 0.0.0.0. For Icecast a missing user becomes "source" while an empty one
  // leaves the "@" out too, and the mount always gets its leading slash.
  const std::pair<Json, std::string> cases[] = {
      {{{"type", "udp"}, {"host", "239.1.1.1"}, {"audio", {{"codec", "mp3"}}}},
       "-map 0:a -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -f mpegts "
       "udp://239.1.1.1:5004?pkt_size=1316"},
      {{{"type", "udp"}, {"host", "h"}, {"port", 7000}, {"rtp", true}},
       "-map 0:a -c:a aac -b:a 128k -ar 44100 -ac 2 -f rtp_mpegts rtp://h:7000"},
      {{{"type", "srt"}, {"srtMode", "listener"}},
       "-map 0:a -c:a aac -b:a 128k -ar 44100 -ac 2 -f mpegts "
       "srt://0.0.0.0:9000?mode=listener&latency=300000&pkt_size=1316"},
      {{{"id", "k1"},
        {"type", "srt"},
        {"host", "h"},
        {"latencyMs", 120},
        {"streamId", "#!::r=live/x"}},
       "-map 0:a -c:a aac -b:a 128k -ar 44100 -ac 2 -srt_streamid #!::r=live/x -f mpegts -fpre "
       "output-k1.secret srt://h:9000?mode=caller&latency=120000&pkt_size=1316&pbkeylen=16"},
      {{{"id", "k1"},
        {"type", "icecast"},
        {"host", "ice"},
        {"mount", "live"},
        {"user", "me"},
        {"audio", {{"codec", "opus"}}},
        {"isPublic", true},
        {"legacy", true}},
       "-map 0:a -c:a libopus -b:a 128k -application audio -ar 48000 -ac 2 -content_type audio/ogg "
       "-ice_name Kestrava Solvane -ice_description  -ice_genre  -ice_url  -ice_public 1 "
       "-legacy_icecast 1 -f ogg -fpre output-k1.secret icecast://me@ice:8000/live"},
      {{{"type", "icecast"},
        {"host", "ice"},
        {"mount", ""},
        {"user", ""},
        {"tls", true},
        {"stationName", "Radio"},
        {"audio", {{"codec", "mp3"}}}},
       "-map 0:a -c:a libmp3lame -b:a 128k -ar 44100 -ac 2 -content_type audio/mpeg -ice_name "
       "Radio "
       "-ice_description  -ice_genre  -ice_url  -ice_public 0 -tls 1 -f mp3 icecast://ice:8000/"},
      {{{"type", "icecast"}, {"host", "ice"}, {"audio", {{"codec", "aac"}}}},
       "-map 0:a -c:a aac -b:a 128k -ar 44100 -ac 2 -content_type audio/aac -ice_name Kestrava "
       "Solvane -ice_description  -ice_genre  -ice_url  -ice_public 0 -f adts "
       "icecast://source@ice:8000/"},
  };
  for (const auto& [output, expected] : cases) {
    const auto command = build(output);
    ASSERT_TRUE(command) << output;
    EXPECT_EQ(joined(tail(*command)), expected) << output;
  }
}

TEST_F(CommandLines, GiveTheSecretsInAPrivateFileOnly) {
  secret("k1", "p&ss word");
  // Each protocol needs its own form of the same key. SRT and RTMP take it raw, Icecast takes it
  // percent-encoded. The path of an RTMP server goes into "rtmp_app" without its outer slashes, so
  // "/a/b/" gives "a/b"; a server without a path gets no such line.
  const struct {
    Json output;
    std::string file;
  } cases[] = {
      {{{"id", "k1"}, {"type", "srt"}, {"host", "h"}}, "passphrase=p&ss word\n"},
      {{{"id", "k1"}, {"type", "icecast"}, {"host", "h"}}, "password=p%26ss%20word\n"},
      {{{"id", "k1"}, {"type", "rtmp"}, {"server", "rtmps://h:443/a/b/"}},
       "rtmp_app=a/b\nrtmp_playpath=p&ss word\n"},
      {{{"id", "k1"}, {"type", "rtmp"}, {"server", "rtmp://h"}}, "rtmp_playpath=p&ss word\n"},
  };
  for (const auto& [output, file] : cases) {
    const auto command = build(output);
    ASSERT_TRUE(command) << output;
    ASSERT_EQ(command->private_files.size(), 1U) << output;
    EXPECT_EQ(command->private_files[0].content, file) << output;
    const std::string args = joined(command->args);
    // `secrets` holds the encoded form beside the raw one, so neither may show up in the
    // arguments.
    for (const std::string& hidden : command->secrets) {
      EXPECT_THAT(args, Not(HasSubstr(hidden))) << output;
    }
  }
  // FFmpeg could not read such a key back whole.
  secret("k2", "two\nlines");
  EXPECT_FALSE(build({{"id", "k2"}, {"type", "srt"}, {"host", "h"}}));
  // UDP uses no key, so the same bad key does not stop this output.
  EXPECT_THAT(build({{"id", "k2"}, {"type", "udp"}, {"host", "h"}})->private_files, IsEmpty());
}

TEST_F(CommandLines, NameTheSecretsRawAndEncoded) {
  secret("k1", "p&ss");
  // The encoded form is listed for SRT as well, though its file holds the raw one. UDP lists just
  // the raw key, and an id without a secret lists nothing.
  EXPECT_THAT(build({{"id", "k1"}, {"type", "srt"}, {"host", "h"}})->secrets,
              ElementsAre("p&ss", "p%26ss"));
  EXPECT_THAT(build({{"id", "k1"}, {"type", "udp"}, {"host", "h"}})->secrets, ElementsAre("p&ss"));
  EXPECT_THAT(build({{"id", "none"}, {"type", "icecast"}, {"host", "h"}})->secrets, IsEmpty());
}

TEST_F(CommandLines, RefuseWhatCannotWork) {
  // The type is matched exactly, so "UDP" is unknown. An empty host is refused like a missing one.
  // A platform without a known server, here "tiktok", needs a server URL from the user, and that
  // URL must use an RTMP scheme.
  const std::pair<Json, std::string> cases[] = {
      {{{"type", "UDP"}}, "Unknown output type UDP"},
      {Json::object(), "Unknown output type "},
      {{{"type", "udp"}, {"host", ""}}, "Enter the UDP destination address"},
      {{{"type", "srt"}}, "Enter the SRT destination host"},
      {{{"type", "rtmp"}, {"platform", "tiktok"}},
       "Enter the RTMP server URL (rtmp:// or rtmps://)"},
      {{{"type", "rtmp"}, {"server", "http://x"}},
       "Enter the RTMP server URL (rtmp:// or rtmps://)"},
      {{{"type", "record"}}, "Choose a recording folder"},
      {{{"type", "icecast"}}, "Enter the Icecast/AzuraCast server host"},
  };
  for (const auto& [output, expected] : cases) {
    const auto command = build(output);
    ASSERT_FALSE(command) << output;
    EXPECT_EQ(command.error(), expected);
  }
  // A plain file stands where a parent folder is needed, so the recording folder cannot be
  // created. The error of the file system follows the fixed prefix.
  write_file(station.folder / "a file", "");
  const auto blocked = build(
      {{"type", "record"}, {"record", {{"folder", to_text(station.folder / "a file" / "x")}}}});
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Recording folder: "));
}

TEST_F(CommandLines, RtmpCarriesTheVideoCardWithItsTexts) {
  secret("card", "KEY");
  // The settings ask for mp3, but the expected command has aac. The two slashes at the end of the
  // server are cut off.
  const auto command =
      build({{"id", "card"},
             {"type", "rtmp"},
             {"server", "rtmp://ingest/app//"},
             {"stationName", "Radio: One"},
             {"audio", {{"codec", "mp3"}}},
             {"video", {{"tagline", "Hits, all day; 'live'"}, {"accent", "#ffb020"}}}});
  ASSERT_TRUE(command);
  // The sound is input 0, so the drawn background is input 1 and the two are mapped by number.
  // ":", ",", ";" and quotes have a meaning in a filter string and are taken out of the fixed
  // texts, and "#ffb020" becomes "0xffb020". With 15 frames a second and "-g 30" a key frame comes
  // every 2 seconds.
  EXPECT_EQ(
      joined(tail(*command)),
      "-re -f lavfi -i color=c=0x000000:s=1280x720:r=15 -map 1:v -map 0:a -vf "
      "fps=15,drawbox=x=0:y=ih-216:w=iw:h=216:color=black@0.55:t=fill,"
      "drawbox=x=0:y=ih-216:w=9:h=216:color=0xffb020:t=fill,"
      "drawtext=fontfile=card.ttf:text='Radio One':x=43:y=50:fontsize=54:fontcolor=white,"
      "drawtext=fontfile=card.ttf:text='Hits all day live':x=43:y=122:fontsize=25:"
      "fontcolor=white@0.7,"
      "drawtext=fontfile=card.ttf:textfile=np_card_s.txt:reload=1:x=43:y=h-194:fontsize=23:"
      "fontcolor=0xffb020,"
      "drawtext=fontfile=card.ttf:textfile=np_card_t.txt:reload=1:x=43:y=h-151:fontsize=47:"
      "fontcolor=white,"
      "drawtext=fontfile=card.ttf:textfile=np_card_a.txt:reload=1:x=43:y=h-83:fontsize=30:"
      "fontcolor=white@0.75 "
      "-c:v libx264 -preset veryfast -tune stillimage -pix_fmt yuv420p -r 15 -g 30 -keyint_min 30 "
      "-sc_threshold 0 -b:v 800k -maxrate 800k -bufsize 1600k -c:a aac -b:a 128k -ar 44100 -ac 2 "
      "-flvflags no_duration_filesize -f flv -fpre output-card.secret rtmp://ingest/app");
  // The text files must exist before FFmpeg starts, since drawtext opens them at once and reads
  // them again as it runs. A line with nothing to show holds a single space rather than nothing.
  EXPECT_EQ(read_file(temp / "np_card_s.txt").value_or(""), "ON AIR");
  EXPECT_EQ(read_file(temp / "np_card_t.txt").value_or(""), " ");
}

TEST_F(CommandLines, RtmpWithoutOverlayOrKeyOrImage) {
  make_folders(station.folder / "a folder");
  // The image path leads to a folder, so the builder falls back to the plain black background. The
  // platform "youtube" supplies the server, and without a key the URL is used as it is.
  const Json output{
      {"id", "plain"},
      {"type", "rtmp"},
      {"platform", "youtube"},
      {"video", {{"mode", "image"}, {"image", to_text(station.folder / "a folder")}, {"fps", 25}}}};
  // Either FFmpeg cannot draw text, or the output asks for no now-playing lines.
  for (const bool allowed : {false, true}) {
    Json shown = output;
    if (allowed) shown["video"]["showNowPlaying"] = false;
    const auto command = build(shown, allowed);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->args[command->args.size() - 1], "rtmp://a.rtmp.youtube.com/live2");
    EXPECT_THAT(command->args, testing::Contains("color=c=0x000000:s=1280x720:r=25"));
    // Compares the whole argument, so "fps=25" alone means that no box and no text is drawn.
    EXPECT_THAT(command->args, testing::Contains("fps=25"));
    EXPECT_THAT(command->secrets, IsEmpty());
  }
  // Without the now-playing lines their text files are not made either.
  EXPECT_FALSE(path_exists(temp / "np_plain_t.txt"));

  const fs::path image = station.folder / "card.png";
  // The content is no real picture: building the command does not decode the image, it only needs
  // a file there.
  write_file(image, "png");
  Json pictured = output;
  pictured["video"]["image"] = to_text(image);
  const auto command = build(pictured, false);
  EXPECT_THAT(tail(*command), testing::IsSupersetOf({std::string("-loop"), to_text(image)}));
  // The picture is shrunk or enlarged until it fits into 1280x720 with its proportions kept, then
  // centred, and the rest is filled with the background colour.
  EXPECT_THAT(command->args,
              testing::Contains("scale=1280:720:force_original_aspect_ratio=decrease,"
                                "pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=0x000000,fps=25"));
}

TEST_F(CommandLines, RecordWritesSegmentsInAnAbsoluteFolder) {
  // The "%" matters: the output name goes through strftime, so a "%d" in the folder would turn
  // into the day of the month. It has to reach FFmpeg as "%%d".
  const fs::path folder = station.folder / "rec %d";
  auto command = build({{"type", "record"},
                        {"audio", {{"codec", "aac"}}},
                        {"record", {{"folder", to_text(folder)}, {"splitMinutes", 15}}}});
  ASSERT_TRUE(command);
  EXPECT_TRUE(is_folder(folder));
  // 15 minutes become 900 seconds. The mp4 is written in fragments, so a recording that breaks off
  // can still be played up to its last complete fragment.
  EXPECT_EQ(joined(tail(*command)),
            "-map 0:a -c:a aac -b:a 128k -ar 44100 -ac 2 -f segment -segment_time 900 -strftime 1 "
            "-reset_timestamps 1 -segment_format mp4 -segment_format_options "
            "movflags=+frag_keyframe+empty_moov+default_base_moof:frag_duration=1000000:"
            "flush_packets=1 " +
                replace_all(to_text(folder), "%", "%%") + "/Solvane_%Y-%m-%d_%H-%M-%S.m4a");
  const std::pair<std::string, std::string> extensions[] = {
      {"wav", ".wav"}, {"flac", ".flac"}, {"opus", ".opus"}, {"mp3", ".mp3"}, {"vorbis", ".mp3"}};
  for (const auto& [codec, extension] : extensions) {
    command = build({{"type", "record"},
                     {"audio", {{"codec", codec}}},
                     {"record", {{"folder", "relative"}, {"prefix", "Show"}}}});
    const std::string pattern = command->args.back();
    EXPECT_TRUE(pattern.ends_with("/Show_%Y-%m-%d_%H-%M-%S" + extension)) << pattern;
    // A relative folder is placed under the station's folder, not under the directory the program
    // runs in, which the last check of this test confirms.
    EXPECT_TRUE(pattern.starts_with(to_text(station.folder / "relative") + "/")) << pattern;
    EXPECT_THAT(command->args, testing::Not(testing::Contains("-segment_format")));
  }
  EXPECT_TRUE(is_folder(station.folder / "relative"));
  EXPECT_FALSE(is_folder(absolute_path("relative")));
}

TEST(VideoCardTexts, ClipAndClean) {
  // The characters are removed before the cut to 70: "50%\" followed by 75 letters keeps "50" and
  // 68 of them. A line break is dropped without a space in its place, and a text with nothing left
  // becomes one space.
  const std::pair<std::string, std::string> clipped[] = {
      {std::string(100, 'x'), std::string(70, 'x')},
      {"50%\\" + std::string(75, 'y'), "50" + std::string(68, 'y')},
      {"   ", " "},
      {"", " "},
      {"Morning\nShow", "MorningShow"},
      {std::string(80, 'e') + "\u00e9", std::string(70, 'e')},
  };
  for (const auto& [text, line] : clipped) EXPECT_EQ(np_text_clip(text), line) << text;
  EXPECT_EQ(drawtext_clean("It's: a, b; c\\d %e"), "Its a b cd e");
  // Here nothing left means an empty text, unlike np_text_clip, which gives a space.
  EXPECT_EQ(drawtext_clean(":;"), "");
}

TEST_F(CommandLines, BuilderFindsTheStoredOutputEachTime) {
  store_outputs({{{"id", "u1"}, {"type", "udp"}, {"host", "a"}}});
  // The builder keeps the id, not a copy of the output. A change from host "a" to "b" therefore
  // shows in its next command, and a removed output gives an error instead of the last known
  // command.
  const CommandBuilder builder = output_command_builder(streamer, "u1");
  EXPECT_EQ(builder(true)->args.back(), "udp://a:5004?pkt_size=1316");
  store_outputs({{{"id", "u1"}, {"type", "udp"}, {"host", "b"}}});
  EXPECT_EQ(builder(true)->args.back(), "udp://b:5004?pkt_size=1316");
  store_outputs(Json::array());
  EXPECT_EQ(builder(true).error(), "Output was removed");
}

}  // namespace
}  // namespace solvane
