/*
 * Follows a radio text from the settings and the track on air to the encoder's socket.
 * rds_job_for() picks a template, fills and cleans it, and returns a job, or nothing when the
 * settings do not allow sending; rds_sender() then delivers that job over UDP or TCP and logs a
 * failure. rds_settings_normalize() is checked apart, as the form in which settings are stored.
 * The sender tests use real sockets on the local host.
 */
#include "broadcast/rds.h"

#include <gtest/gtest.h>

#include <thread>

#include "net/udp_socket.h"
#include "support/test_station.h"

namespace solvane {
namespace {

Track track_of(TrackKind kind, std::string artist, std::string title, std::string code = "") {
  Track track;
  track.kind = kind;
  track.artist = std::move(artist);
  track.title = std::move(title);
  track.code = std::move(code);
  return track;
}

// Starts from settings that do send, so a case states only what it changes; a key in extra
// replaces the one here. A bare {} in the cases below makes a null Json, not an object, and leaves
// the settings as they are.
Json enabled(Json extra = Json::object()) {
  Json settings{{"enabled", true}, {"protocol", "udp"}, {"host", "127.0.0.1"}, {"port", 9000}};
  if (extra.is_object()) settings.update(extra);
  return settings;
}

TEST(RdsText, CleanedToPrintableAscii) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Beyoncé", "Beyonce"},
      {"Éclair", "?clair"},
      {"tab\there\nand CR\r", "tabhereand CR"},
      {"àáâä ç èéêë ìíîï ñ òóôö ùúûü", "aaaa c eeee iiii n oooo uuuu"},
      {"ãåõøý", "?????"},
      {"ƆɔƐɛ", "OOEE"},
      {"\x7F\u0085\u009F~", "~"},
      {"日本", "??"},
  };
  for (const auto& [given, clean] : cases) EXPECT_EQ(rds_clean_text(given), clean) << given;
}

TEST(RdsText, FilledFromTheTemplateOfTheTracksKind) {
  struct Case {
    Json extra;
    Track track;
    std::string_view show;
    std::string_view text;
  };
  // Music and podcasts use "template"; the jingle, advert, sweeper and id use "templateOther",
  // whose default names the station and show rather than the track. A template that is not a
  // string gives way to the default. Placeholders are filled one after another, so the artist
  // "{title}" is itself filled and yields "T". A backslash followed by r or n, typed as two
  // characters, becomes the real control character.
  const Case cases[] = {
      {{}, track_of(TrackKind::music, "Beyoncé", "Halo"), "", "RT=Beyonce - Halo\r\n"},
      {{}, track_of(TrackKind::jingle, "X", "Y"), "", "RT=Radio X - Radio X\r\n"},
      {{}, track_of(TrackKind::advert, "X", "Y"), "Breakfast", "RT=Radio X - Breakfast\r\n"},
      {{}, track_of(TrackKind::podcast, "A", "B"), "", "RT=A - B\r\n"},
      {{{"template", "DPS={title} {title}\\r\\n"}},
       track_of(TrackKind::music, "A", "B"),
       "",
       "DPS=B B\r\n"},
      {{{"template", "{artist}|{code}"}},
       track_of(TrackKind::music, "{title}", "T", "HL-1"),
       "",
       "T|HL-1"},
      {{{"template", ""}}, track_of(TrackKind::music, "A", "B"), "", ""},
      {{{"template", 5}}, track_of(TrackKind::music, "A", "B"), "", "RT=A - B\r\n"},
      {{{"templateOther", "ID {station}/{show}"}},
       track_of(TrackKind::sweeper, "", ""),
       "Late",
       "ID Radio X/Late"},
      {{{"templateOther", "{title}"}}, track_of(TrackKind::id, "", "Sta\ttion"), "", "Station"},
  };
  for (const Case& c : cases) {
    const auto job = rds_job_for(enabled(c.extra), c.track, c.show, "Radio X");
    ASSERT_TRUE(job) << c.extra;
    EXPECT_EQ(job->text, c.text) << c.extra;
  }
}

TEST(RdsText, NothingIsSentWhenOffOrWithoutAnAddress) {
  const Track track = track_of(TrackKind::music, "A", "B");
  // Only the boolean true switches sending on, so the text "true" does not, and a port written as
  // text is not converted.
  const Json cases[] = {
      nullptr,
      Json::object(),
      enabled({{"enabled", false}}),
      enabled({{"enabled", "true"}}),
      enabled({{"host", ""}}),
      enabled({{"host", 7}}),
      enabled({{"port", 0}}),
      enabled({{"port", 65536}}),
      enabled({{"port", -1}}),
      enabled({{"port", "9000"}}),
  };
  for (const Json& settings : cases) {
    EXPECT_FALSE(rds_job_for(settings, track, "", "S")) << settings;
  }
  // The port is reduced to 16 bits: 65536 above ends as 0 and is refused, while 65537 ends as 1
  // and is accepted. A negative port is refused, although the low bits of -1 would give 65535.
  const auto job = rds_job_for(enabled({{"port", 65537}, {"protocol", "UDP"}}), track, "", "S");
  ASSERT_TRUE(job);
  EXPECT_EQ(job->port, 1);
  EXPECT_FALSE(job->udp) << "only \"udp\" itself is UDP";
}

TEST(RdsSettings, StoredInTheirNormalForm) {
  // Stored values are limited, not rejected: port 70000 becomes 65535 and -1 becomes 0, a host is
  // cut to 80 characters and a template to 200. Spaces and slashes are dropped from the host.
  // Unknown protocols become "tcp", and "enabled" stays true only if it was the boolean true, so 1
  // is stored as false.
  const std::pair<Json, Json> cases[] = {
      {Json::object(),
       {{"enabled", false},
        {"protocol", "tcp"},
        {"host", ""},
        {"port", 0},
        {"template", ""},
        {"templateOther", ""}}},
      {{{"enabled", true},
        {"protocol", "udp"},
        {"host", " rds.example/enc oder:1"},
        {"port", 70000},
        {"template", std::string(250, 't')},
        {"templateOther", "RT={show}"}},
       {{"enabled", true},
        {"protocol", "udp"},
        {"host", "rds.exampleencoder:1"},
        {"port", 65535},
        {"template", std::string(200, 't')},
        {"templateOther", "RT={show}"}}},
      {{{"enabled", 1}, {"protocol", "UDP"}, {"port", -1}, {"host", std::string(90, 'h')}},
       {{"enabled", false},
        {"protocol", "tcp"},
        {"host", std::string(80, 'h')},
        {"port", 0},
        {"template", ""},
        {"templateOther", ""}}},
      {{{"port", "9000"}, {"template", 3}},
       {{"enabled", false},
        {"protocol", "tcp"},
        {"host", ""},
        {"port", 0},
        {"template", ""},
        {"templateOther", ""}}},
  };
  for (const auto& [sent, stored] : cases) EXPECT_EQ(rds_settings_normalize(sent), stored) << sent;
}

TEST(RdsSender, ADatagramCarriesTheText) {
  TestStation station;
  // Port 0 lets the system pick a free one. The receiver is bound before sending, so the datagram
  // waits in its queue until it is read.
  auto receiver = UdpSocket::bind(0);
  ASSERT_TRUE(receiver);
  rds_sender(
      {.host = "127.0.0.1", .port = (*receiver)->local_port(), .udp = true, .text = "RT=x\r\n"},
      station.logger);
  const auto datagram = (*receiver)->receive(10s);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(datagram->bytes, "RT=x\r\n");
  EXPECT_TRUE(station.log_messages().empty());
}

TEST(RdsSender, AFailureIsLoggedWithTheAddress) {
  TestStation station;
  // Nothing listens on a port just given up.
  std::uint16_t port = 0;
  {
    auto socket = UdpSocket::bind(0);
    ASSERT_TRUE(socket);
    port = (*socket)->local_port();
  }
  rds_sender({.host = "127.0.0.1", .port = port, .udp = false, .text = "RT=x"}, station.logger);
  // Names under .invalid never resolve, so this fails at the lookup, before any datagram could be
  // sent.
  rds_sender({.host = "no-such-host.invalid", .port = 7, .udp = true, .text = "RT=x"},
             station.logger);
  // Both messages are expected as soon as the calls return, in call order. Only the prefix is
  // compared, since the reason that follows depends on the system.
  const auto messages = station.log_messages();
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_TRUE(messages[0].starts_with(fmt::format("RDS encoder 127.0.0.1:{}: ", port)))
      << messages[0];
  EXPECT_TRUE(messages[1].starts_with("RDS encoder no-such-host.invalid:7: ")) << messages[1];
}

}  // namespace
}  // namespace solvane
