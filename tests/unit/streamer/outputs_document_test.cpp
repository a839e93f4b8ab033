/*
 * Checks how an output record is completed, kept in the store and removed. The first tests feed
 * JSON through output_normalize, which fills gaps and corrects values, and through the field
 * readers int_field and color_field. The OutputsDocument tests then save, list and delete records
 * through a Streamer. A record goes to the outputs document while its secret goes to the vault
 * under a key made from the record's id, so several of these tests look at both places after each
 * call.
 */
#include "streamer/outputs_document.h"

#include <gmock/gmock.h>

#include "streamer/presets.h"
#include "streamer_fixture.h"

namespace solvane {
namespace {

using testing::ElementsAre;

TEST(OutputNormalize, NothingGivesACompleteRtmpRecord) {
  const Json record = output_normalize(nullptr);
  // A generated id is a UUID in text form: 36 characters, grouped 8-4-4-4-12. Index 14 is the
  // first character of the third group (8 + 1 + 4 + 1 = 14), which holds the version, here 4 for a
  // random one.
  EXPECT_EQ(record["id"].get<std::string>().size(), 36);
  EXPECT_EQ(record["id"].get<std::string>()[14], '4');
  Json expected = json_literal(R"({
    "platform": "rtmp", "type": "rtmp", "name": "Custom RTMP / RTMPS", "enabled": true,
    "autoStart": false, "source": "program", "server": "", "host": "", "port": 8000,
    "mount": "/live", "user": "source", "tls": false, "legacy": false, "stationName": "",
    "description": "", "genre": "", "url": "", "isPublic": false, "srtMode": "caller",
    "latencyMs": 300, "streamId": "", "rtp": false,
    "audio": {"codec": "aac", "bitrate": 128, "sampleRate": 44100, "channels": 2, "vbr": false},
    "video": {"mode": "card", "image": "", "width": 1280, "height": 720, "fps": 15,
              "bitrate": 800, "showNowPlaying": true, "bg": "#0b0f17", "accent": "#ffb020",
              "tagline": ""},
    "record": {"folder": "", "splitMinutes": 60, "prefix": "Solvane"}})");
  // The id differs on each run, so it is copied over before the comparison. Comparing whole
  // records also catches a field that is added or lost, so a new field in the record needs a
  // matching entry in the literal above.
  expected["id"] = record["id"];
  EXPECT_EQ(record, expected);
}

TEST(OutputNormalize, KeepsValuesInTheirTypesSetsAndRanges) {
  struct Case {
    const char* input;
    const char* pointer;
    // Null has two meanings here: at /id it expects a freshly generated id, and at other pointers
    // it expects the field to be absent.
    Json stored;
  };
  // Numbers out of range go to the nearest limit (port 0 becomes 1, 70000 becomes 65535), while
  // values of the wrong kind take the default (true and " 80" give 8000). A fraction is dropped,
  // so 8080.9 gives 8080. Sample rates fall to one of two values: 47999 gives 44100 and 96000
  // gives 48000. The platform decides the type, the allowed codecs and several defaults, so the
  // same mp2 stays for srt but becomes mp3 for icecast. A prefix loses its unsuitable characters
  // first and takes the default only if nothing is left.
  const Case cases[] = {
      {R"({"id": "abc_d"})", "/id", nullptr},
      {R"({"id": "abc"})", "/id", nullptr},
      {R"({"id": "Out-1"})", "/id", "Out-1"},
      {R"({"type": "icecast", "platform": "youtube"})", "/type", "rtmp"},
      {R"({"platform": "icecast", "legacy": true})", "/legacy", false},
      {R"({"platform": "shoutcast"})", "/legacy", true},
      {R"({"platform": "icecast", "port": "8001"})", "/port", 8001},
      {R"({"platform": "icecast", "port": 0})", "/port", 1},
      {R"({"platform": "icecast", "port": 70000})", "/port", 65535},
      {R"({"platform": "icecast", "port": true})", "/port", 8000},
      {R"({"platform": "icecast", "port": 8080.9})", "/port", 8080},
      {R"({"platform": "icecast", "port": " 80"})", "/port", 8000},
      {R"({"platform": "azuracast", "mount": ""})", "/mount", "/radio.mp3"},
      {R"({"audio": {"sampleRate": 48000}})", "/audio/sampleRate", 48000},
      {R"({"audio": {"sampleRate": "48000"}})", "/audio/sampleRate", 48000},
      {R"({"audio": {"sampleRate": 96000}})", "/audio/sampleRate", 48000},
      {R"({"audio": {"sampleRate": 22050}})", "/audio/sampleRate", 44100},
      {R"({"audio": {"sampleRate": 47999}})", "/audio/sampleRate", 44100},
      {R"({"audio": {"channels": 0}})", "/audio/channels", 1},
      {R"({"audio": {"channels": 5}})", "/audio/channels", 2},
      {R"({"platform": "icecast", "audio": {"codec": "MP3"}})", "/audio/codec", "mp3"},
      {R"({"platform": "icecast", "audio": {"codec": "mp2"}})", "/audio/codec", "mp3"},
      {R"({"platform": "srt", "audio": {"codec": "mp2"}})", "/audio/codec", "mp2"},
      {R"({"platform": "record"})", "/audio/bitrate", 192},
      {R"({"video": {"bg": "#12345678"}})", "/video/bg", "#123456"},
      {R"({"video": {"bg": "#abc"}})", "/video/bg", "#0b0f17"},
      {R"({"video": {"accent": "red"}})", "/video/accent", "#ffb020"},
      {R"({"record": {"prefix": "Morning show!"}})", "/record/prefix", "Morningshow"},
      {R"({"record": {"prefix": "!! ??"}})", "/record/prefix", "Solvane"},
      {R"({"platform": "youtube", "name": ""})", "/name", "YouTube Live"},
      {R"({"name": "   "})", "/name", "   "},
      {R"({"latencyMs": 5})", "/latencyMs", 20},
      {R"({"srtMode": "Listener"})", "/srtMode", "caller"},
      {R"({"source": "return"})", "/source", "return"},
      {R"({"extra": 1})", "/extra", nullptr},
  };
  for (const Case& c : cases) {
    const Json record = output_normalize(json_literal(c.input));
    const Json::json_pointer pointer(c.pointer);
    // The pointer has to be checked as well as the null, because the "/extra" row also stores null
    // but expects that an unknown field is dropped.
    if (c.stored.is_null() && std::string_view(c.pointer) == "/id") {
      EXPECT_EQ(record[pointer].get<std::string>().size(), 36) << c.input;
    } else if (c.stored.is_null()) {
      EXPECT_FALSE(record.contains(pointer)) << c.input;
    } else {
      EXPECT_EQ(record[pointer], c.stored) << c.input;
    }
  }
}

TEST(OutputNormalize, FieldRules) {
  // The value 1e300 fits no integer type, so it has to be limited while still a floating-point
  // number. -7.9 is cut towards zero to -7, and "+12" is read as 12 and then limited to 10.
  const Json object = json_literal(R"({"big": 1e300, "neg": -7.9, "text": "+12", "bad": "1 2"})");
  EXPECT_EQ(int_field(object, "big", 0, 100, 5), 100);
  EXPECT_EQ(int_field(object, "neg", -10, 10, 5), -7);
  EXPECT_EQ(int_field(object, "text", 0, 10, 5), 10);
  // The fallback is returned as given, without being limited: 50 comes back although the range
  // ends at 10.
  EXPECT_EQ(int_field(object, "bad", 0, 10, 50), 50);
  EXPECT_EQ(int_field(object, "none", 0, 10, 50), 50);
  EXPECT_EQ(color_field(json_literal(R"({"c": "#AbCdEf"})"), "c", "#000000"), "#AbCdEf");
}

TEST(OutputPresets, ListEveryDestination) {
  const Json presets = output_presets();
  // Adding or removing a preset means changing this count too.
  EXPECT_EQ(presets.size(), 16);
  EXPECT_EQ(presets["restream"]["label"], "Restream");
  EXPECT_EQ(presets["facebook"]["server"], "rtmps://live-api-s.facebook.com:443/rtmp/");
  for (const auto& [key, preset] : presets.items()) {
    EXPECT_TRUE(preset["label"].is_string()) << key;
    EXPECT_TRUE(preset["type"].is_string()) << key;
  }
}

using OutputsDocument = StreamerTest;

TEST_F(OutputsDocument, SavesReplacesListsAndDeletesWithTheSecretInTheVault) {
  const auto saved =
      output_save(*streamer, json_literal(R"({"id": "out-1", "name": "A"})"), "streamkey1234");
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["secretSet"], true);
  // The vault key is "out:" followed by the record's id, so the id must stay the same for a saved
  // secret to be found again.
  EXPECT_EQ((*saved)["secretHint"], vault_hint(*vault, "out:out-1"));
  EXPECT_EQ(vault_get(*vault, "out:out-1"), "streamkey1234");
  // The whole document is searched as text, so the secret would be noticed in whichever field it
  // turned up.
  EXPECT_EQ(json_dump(store_get(*station.store, Doc::outputs)).find("streamkey"),
            std::string::npos);

  // A save without a secret keeps it.
  ASSERT_TRUE(output_save(*streamer, json_literal(R"({"id": "out-1", "name": "B"})"), ""));
  // This record has no id, so it is added as a second one under a new id. An empty string and
  // nullopt both mean that no secret was given.
  ASSERT_TRUE(output_save(*streamer, json_literal(R"({"name": "C"})"), std::nullopt));
  const Json listed = outputs_list_public(*streamer);
  ASSERT_EQ(listed["items"].size(), 2);
  // The save under the same id replaced the record in place: "B" stands where "A" stood, and "C"
  // follows it.
  EXPECT_EQ(listed["items"][0]["name"], "B");
  EXPECT_EQ(listed["items"][0]["secretSet"], true);
  EXPECT_EQ(listed["items"][1]["secretSet"], false);
  EXPECT_EQ(listed["items"][1]["secretHint"], "");
  EXPECT_EQ(listed["platforms"], output_presets());

  ASSERT_TRUE(output_delete(*streamer, "out-1"));
  EXPECT_EQ(outputs_items(*station.store).size(), 1);
  EXPECT_FALSE(vault_has(*vault, "out:out-1"));
  // Deleting an id that is not listed counts as success, so a repeated delete does no harm.
  EXPECT_TRUE(output_delete(*streamer, "never"));
}

TEST_F(OutputsDocument, TwoRecordsWithOneIdAreReplacedOnceAndDeletedTogether) {
  store_outputs(json_literal(R"([{"id": "dupe", "name": "1"}, {"id": "dupe", "name": "2"}])"));
  // Only the first record with a matching id is replaced; the second keeps its name "2". Deletion
  // below differs and takes out both.
  ASSERT_TRUE(output_save(*streamer, json_literal(R"({"id": "dupe", "name": "new"})"), {}));
  const auto items = outputs_items(*station.store);
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]["name"], "new");
  EXPECT_EQ(items[1]["name"], "2");
  ASSERT_TRUE(output_delete(*streamer, "dupe"));
  EXPECT_TRUE(outputs_items(*station.store).empty());
}

TEST_F(OutputsDocument, ASecretTheVaultCannotKeepIsAnError) {
  // A folder where the vault's file would be written makes every save fail.
  remove_path(station.folder / "vault.json");
  make_folders(station.folder / "vault.json" / "in the way");
  const auto saved = output_save(*streamer, json_literal(R"({"id": "out-2"})"), "secret-value");
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
  // The record is in the document even though the save reported an error, so a caller must not
  // take the error to mean that nothing was stored.
  EXPECT_EQ(outputs_items(*station.store).size(), 1);
}

}  // namespace
}  // namespace solvane
