/*
 * Pins down how the voice, strip, mix and master settings records turn into JSON and back: their
 * defaults, what a partial input reads as, which inputs are refused with which message, and exact
 * round trips. The tables drive readers of different types through one function shape, ReadWrite,
 * which reads JSON into a record and writes it out again, so results can be compared as JSON text.
 * Reading fills missing keys, drops unknown ones and checks type and float range, but leaves odd
 * values such as a negative hpf alone. Messages are matched word for word.
 */
#include <gmock/gmock.h>

#include <cmath>
#include <limits>

#include "base/json.h"
#include "presets/master_cfg.h"
#include "presets/mix_cfg.h"
#include "presets/strip_cfg.h"
#include "presets/voice_proc.h"

namespace solvane {
namespace {

/// Reads a record and gives what its writer makes of it, so that every reader fits one table.
using ReadWrite = Result<Json> (*)(const Json&);

// The reader and writer are template arguments, not captured values, so an instance is an ordinary
// function that converts to the ReadWrite pointer and can be a constexpr constant. When the reader
// returns an error, to_json is skipped and the message comes out unchanged.
template <class Record, Result<Record> (*from_json)(const Json&), Json (*to_json)(const Record&)>
Result<Json> read_write(const Json& value) {
  return from_json(value).map(to_json);
}

// Success gives the empty string. The refusal tables expect a message in their cases, so an input
// that is wrongly accepted shows as a mismatch without a separate check for success.
template <class T>
std::string error_of(const Result<T>& outcome) {
  return outcome ? "" : outcome.error();
}

constexpr ReadWrite kVoice = read_write<VoiceProc, voice_proc_from_json, voice_proc_to_json>;
constexpr ReadWrite kStrip = read_write<StripCfg, strip_cfg_from_json, strip_cfg_to_json>;
constexpr ReadWrite kMix = read_write<MixCfg, mix_cfg_from_json, mix_cfg_to_json>;
constexpr ReadWrite kMaster = read_write<MasterCfg, master_cfg_from_json, master_cfg_to_json>;

// Compact text with sorted keys, as json_dump gives it; the raw literals join without a space. The
// numbers are floats widened to double, so 0.7F appears as 0.699999988079071. Whole floats keep
// their .0, which tells them from an integer field such as a strip's channel.
constexpr std::string_view kDefaultVoiceProc =
    R"({"comp":{"attack":5.0,"knee":6.0,"makeup":4.0,"on":true,"ratio":3.0,"release":150.0,)"
    R"("threshold":-20.0},"deess":{"amount":6.0,"f":6500.0,"on":false,"threshold":-30.0},)"
    R"("eq":{"high":{"f":10000.0,"g":0.0,"q":0.699999988079071},"low":{"f":120.0,"g":0.0,)"
    R"("q":0.699999988079071},"mid":{"f":400.0,"g":0.0,"q":1.0},"pres":{"f":3500.0,"g":0.0,)"
    R"("q":1.0}},"gate":{"attack":2.0,"hold":150.0,"on":false,"range":-15.0,"release":200.0,)"
    R"("threshold":-50.0},"hpf":80.0,"lev":{"ceiling":-3.0,"on":false},)"
    R"("sat":{"drive":0.0,"mix":0.0}})";

TEST(SettingsRecords, DefaultsAreWrittenWithEveryKey) {
  // Doubled braces are literal ones for fmt, and the single {} takes the default VoiceProc text,
  // so a strip's proc has to match the voice record's own defaults exactly.
  const std::string default_strip = fmt::format(
      R"({{"channel":0,"fader":0.0,"id":"","input":"","live":false,"mute":false,"name":"Mic",)"
      R"("pan":0.0,"pfl":false,"phase":false,"preset":"Broadcast Male","proc":{},"role":"mic",)"
      R"("talkback":false,"trim":0.0,"vox":true}})",
      kDefaultVoiceProc);
  // Whole texts are compared, so a new field, a renamed key or a changed default fails until the
  // expected text follows. The duck times show the float widening again: 0.15F is written as
  // 0.15000000596046448.
  const struct {
    Json written;
    std::string_view expected;
  } cases[] = {
      {voice_proc_to_json({}), kDefaultVoiceProc},
      {strip_cfg_to_json(strip_cfg_default()), default_strip},
      {mix_cfg_to_json({}),
       R"({"carts":0.0,"cartsMute":false,"duck":{"attack":0.15000000596046448,"depth":-14.0,)"
       R"("mode":"voice","release":0.8999999761581421},"master":0.0,"monitor":{"cueLevel":0.0,)"
       R"("cueProgramDb":-12.0,"cueSplit":false,"dimDb":-90.0,"dimMainOnMic":false,)"
       R"("dimSpeakersOnMic":true,"level":0.0,"mainRole":"monitor","speakerLevel":0.0},)"
       R"("music":0.0,"musicMute":false})"},
      {master_cfg_to_json({}),
       R"({"agc":{"attack":300.0,"makeup":6.0,"on":true,"ratio":3.0,"release":1500.0,)"
       R"("threshold":-24.0},"bands":[{"attack":20.0,"gain":0.0,"ratio":2.0,"release":200.0,)"
       R"("threshold":-20.0},{"attack":20.0,"gain":0.0,"ratio":2.0,"release":200.0,)"
       R"("threshold":-20.0},{"attack":20.0,"gain":0.0,"ratio":2.0,"release":200.0,)"
       R"("threshold":-20.0}],"clip":{"drive":0.0,"mix":0.0},"eq":{"air":{"f":12000.0,"g":0.0,)"
       R"("q":0.699999988079071},"bass":{"f":90.0,"g":0.0,"q":0.699999988079071}},)"
       R"("fm":{"lowpass":true,"on":false,"preemphUs":50.0},"limiter":{"ceiling":-1.0,)"
       R"("drive":0.0,"on":true,"release":120.0},"width":1.0,"xover":[180.0,4200.0]})"},
  };
  for (const auto& [written, expected] : cases) EXPECT_EQ(json_dump(written), expected);
}

TEST(SettingsRecords, EmptyObjectsReadAsTheDefaults) {
  const Json empty = Json::object();
  EXPECT_EQ(voice_proc_from_json(empty), VoiceProc{});
  // A strip's defaults come from strip_cfg_default() and not from a bare StripCfg{}, so the reader
  // is held to that function.
  EXPECT_EQ(strip_cfg_from_json(empty), strip_cfg_default());
  EXPECT_EQ(mix_cfg_from_json(empty), MixCfg{});
  EXPECT_EQ(master_cfg_from_json(empty), MasterCfg{});
}

// Each input reads as the defaults with `changes` merged into their written form: a missing key
// keeps its default, a key that is no field is dropped, a present band starts from zeros.
TEST(SettingsRecords, ReadMissingKeysAsDefaultsAndSkipUnknownOnes) {
  // An eq band does not inherit: {"low": {"g": 3}} loses the default f of 120 and q of 0.7 and
  // reads as f 0, g 3, q 0. Sections such as comp do, so {"ratio": 5} keeps the threshold of -20.
  // The entries of the master's bands array keep their defaults too, which is why three empty
  // objects change nothing.
  const struct {
    // The mix record and its duck and monitor parts also read from arrays, by position: ["mic",
    // -20] sets mode and depth and leaves attack and release at their defaults, and [] changes
    // nothing. This form is not general; the voice record and the master's eq and clip sections
    // refuse a sequence.
    ReadWrite reader;
    // Number edges: 3.4028235e38 rounds to the largest float and is accepted, 1e-50 is too small
    // for a float and becomes 0, and a channel of 18446744073709551615, the largest u64, stays
    // exact. Keys are case-sensitive, so "HPF": 1 is dropped and hpf stays 90.
    std::string_view input;
    // Merged into the JSON of the defaults, so values are spelled as the writer gives them: 0.1
    // has to appear as 0.10000000149011612. An array replaces the old one whole, which is why a
    // gain change in one band lists the three bands in full.
    std::string_view changes;
  } cases[] = {
      {kVoice, R"({"eq": {}})", "{}"},
      {kVoice, R"({"eq": {"low": {"g": 3}}})",
       R"({"eq": {"low": {"f": 0.0, "g": 3.0, "q": 0.0}}})"},
      {kVoice, R"({"comp": {"ratio": 5}})", R"({"comp": {"ratio": 5.0}})"},
      {kVoice, R"({"gate": {"threshold": -40}})", R"({"gate": {"threshold": -40.0}})"},
      {kVoice, R"({"sat": {"drive": 6}})", R"({"sat": {"drive": 6.0}})"},
      {kVoice, R"({"lev": {"on": true}})", R"({"lev": {"on": true}})"},
      {kVoice, R"({"hpf": 100})", R"({"hpf": 100.0})"},
      {kVoice, R"({"hpf": 0.7})", R"({"hpf": 0.699999988079071})"},
      {kVoice, R"({"hpf": 0.1})", R"({"hpf": 0.10000000149011612})"},
      {kVoice, R"({"hpf": 3.4028235e38})", R"({"hpf": 3.4028234663852886e38})"},
      {kVoice, R"({"eq": {"pres": {"f": 1e-50}}})", R"({"eq": {"pres": {"f": 0.0, "q": 0.0}}})"},
      {kVoice, R"({"hpf": 90, "color": "red", "gate": {"colour": null}, "HPF": 1})",
       R"({"hpf": 90.0})"},
      {kVoice, R"({"hpf": -5, "comp": {"ratio": 0.5}})",
       R"({"hpf": -5.0, "comp": {"ratio": 0.5}})"},

      {kStrip, R"({"trim": 3, "pan": 0.35})", R"({"trim": 3.0, "pan": 0.3499999940395355})"},
      {kStrip, R"({"channel": 2})", R"({"channel": 2})"},
      {kStrip, R"({"channel": 18446744073709551615})", R"({"channel": 18446744073709551615})"},
      {kStrip, R"({"gain": 4, "Name": null})", "{}"},
      {kStrip, R"({"role": "anything", "preset": "No such preset", "fader": -200})",
       R"({"role": "anything", "preset": "No such preset", "fader": -200.0})"},
      {kStrip, R"({"vox": false, "live": true, "pfl": true, "mute": true, "phase": true})",
       R"({"vox": false, "live": true, "pfl": true, "mute": true, "phase": true})"},
      {kStrip, R"({"proc": {"eq": {"high": {}}}})",
       R"({"proc": {"eq": {"high": {"f": 0.0, "g": 0.0, "q": 0.0}}}})"},

      {kMix, R"({"duck": {}})", "{}"},
      {kMix, R"({"duck": {"depth": -20, "mode": "sometimes"}})",
       R"({"duck": {"depth": -20.0, "mode": "sometimes"}})"},
      {kMix, R"({"monitor": {"dimDb": 6, "mainRole": "other"}})",
       R"({"monitor": {"dimDb": 6.0, "mainRole": "other"}})"},
      {kMix, "[-3, 0, 0, true]", R"({"music": -3.0, "musicMute": true})"},
      {kMix, "[]", "{}"},
      {kMix, R"({"duck": ["mic", -20], "monitor": [1, 2, false]})",
       R"({"duck": {"mode": "mic", "depth": -20.0},
           "monitor": {"level": 1.0, "speakerLevel": 2.0, "dimSpeakersOnMic": false}})"},
      {kMix, R"({"loudness": 3})", "{}"},

      {kMaster, R"({"agc": {"on": false}})", R"({"agc": {"on": false}})"},
      {kMaster, R"({"limiter": {"ceiling": -2}})", R"({"limiter": {"ceiling": -2.0}})"},
      {kMaster, R"({"fm": {"on": true}})", R"({"fm": {"on": true}})"},
      {kMaster, R"({"eq": {}})", "{}"},
      {kMaster, R"({"eq": {"bass": {"g": 3}}})",
       R"({"eq": {"bass": {"f": 0.0, "g": 3.0, "q": 0.0}}})"},
      {kMaster, R"({"clip": {"drive": 3}})", R"({"clip": {"drive": 3.0}})"},
      {kMaster, R"({"bands": [{}, {}, {}]})", "{}"},
      {kMaster, R"({"bands": [{"gain": 2}, {}, {}]})",
       R"({"bands": [{"attack": 20.0, "gain": 2.0, "ratio": 2.0, "release": 200.0, "threshold": -20.0},
                     {"attack": 20.0, "gain": 0.0, "ratio": 2.0, "release": 200.0, "threshold": -20.0},
                     {"attack": 20.0, "gain": 0.0, "ratio": 2.0, "release": 200.0, "threshold": -20.0}]})"},
      {kMaster, R"({"width": 1.2, "colour": "red"})", R"({"width": 1.2000000476837158})"},
      {kMaster, R"({"xover": [5000, 100], "limiter": {"ceiling": 3}})",
       R"({"xover": [5000.0, 100.0], "limiter": {"ceiling": 3.0}})"},
  };
  for (const auto& [reader, input, changes] : cases) {
    // Reading an empty object gives the full default form, which the changes are laid over. The
    // result is unwrapped at once, so the reader must accept {}.
    Json expected = *reader(Json::object());
    json_deep_merge(expected, json_literal(changes));
    const auto written = reader(json_literal(input));
    ASSERT_TRUE(written) << input << ": " << written.error();
    EXPECT_EQ(json_dump(*written), json_dump(expected)) << input;
  }
}

// Nothing is converted to fit: "100" is no number, 1 is no boolean, and null is not taken as a
// missing key, though leaving the key out gives the default. Numbers are refused where they leave
// the float range, so 3.5e38 and 1e39 fail while 3.4028235e38 still reads.
TEST(SettingsRecords, RefuseNullWrongTypesAndNumbersBeyondFloat) {
  const struct {
    ReadWrite reader;
    // For channel the spelling matters: 2.0 and 2e0 are floating point in JSON text and so a wrong
    // type, whereas -1 is an integer and so a wrong value, out of range for u64.
    std::string_view input;
    // A message names what was found and what was expected but not the path, so a bad hpf inside a
    // strip's proc reads like a bad pan. Fixed arrays have two length messages: [200] for xover is
    // told that 2 are expected, while a third element is told that fewer are. A mix array fails in
    // the second way at its eighth element and a duck array at its fifth.
    std::string_view error;
  } cases[] = {
      {kVoice, R"("x")", R"(invalid type: string "x", expected struct VoiceProc)"},
      {kVoice, "5", "invalid type: integer `5`, expected struct VoiceProc"},
      {kVoice, "null", "invalid type: null, expected struct VoiceProc"},
      {kVoice, "[80]", "invalid type: sequence, expected struct VoiceProc"},
      {kVoice, R"({"hpf": "100"})", R"(invalid type: string "100", expected f32)"},
      {kVoice, R"({"hpf": null})", "invalid type: null, expected f32"},
      {kVoice, R"({"hpf": true})", "invalid type: boolean `true`, expected f32"},
      {kVoice, R"({"hpf": 1e39})", "invalid type: floating point `1e+39`, expected f32"},
      {kVoice, R"({"eq": {"mid": {"q": -1e39}}})",
       "invalid type: floating point `-1e+39`, expected f32"},
      {kVoice, R"({"sat": {"mix": {}}})", "invalid type: map, expected f32"},
      {kVoice, R"({"gate": null})", "invalid type: null, expected struct GateP"},
      {kVoice, R"({"eq": []})", "invalid type: sequence, expected struct EqP"},
      {kVoice, R"({"eq": {"low": 3}})", "invalid type: integer `3`, expected struct Fg"},
      {kVoice, R"({"comp": 0})", "invalid type: integer `0`, expected struct CompP"},
      {kVoice, R"({"comp": {"on": 1}})", "invalid type: integer `1`, expected a boolean"},
      {kVoice, R"({"deess": "on"})", R"(invalid type: string "on", expected struct DeessP)"},
      {kVoice, R"({"sat": false})", "invalid type: boolean `false`, expected struct SatP"},
      {kVoice, R"({"lev": {"on": "true"}})", R"(invalid type: string "true", expected a boolean)"},

      {kStrip, R"("mic")", R"(invalid type: string "mic", expected struct StripCfg)"},
      {kStrip, R"({"name": null})", "invalid type: null, expected a string"},
      {kStrip, R"({"input": 3})", "invalid type: integer `3`, expected a string"},
      {kStrip, R"({"trim": "3"})", R"(invalid type: string "3", expected f32)"},
      {kStrip, R"({"channel": -1})", "invalid value: integer `-1`, expected u64"},
      {kStrip, R"({"channel": 2.0})", "invalid type: floating point `2.0`, expected u64"},
      {kStrip, R"({"channel": 2e0})", "invalid type: floating point `2.0`, expected u64"},
      {kStrip, R"({"channel": "2"})", R"(invalid type: string "2", expected u64)"},
      {kStrip, R"({"pan": 1e39})", "invalid type: floating point `1e+39`, expected f32"},
      {kStrip, R"({"fader": -3.5e38})", "invalid type: floating point `-3.5e+38`, expected f32"},
      {kStrip, R"({"vox": 0})", "invalid type: integer `0`, expected a boolean"},
      {kStrip, R"({"proc": null})", "invalid type: null, expected struct VoiceProc"},
      {kStrip, R"({"name": "ok", "proc": {"hpf": 1e39}})",
       "invalid type: floating point `1e+39`, expected f32"},

      {kMix, "null", "invalid type: null, expected struct MixCfg"},
      {kMix, R"("x")", R"(invalid type: string "x", expected struct MixCfg)"},
      {kMix, "true", "invalid type: boolean `true`, expected struct MixCfg"},
      {kMix, R"({"music": null})", "invalid type: null, expected f32"},
      {kMix, R"({"music": "-6"})", R"(invalid type: string "-6", expected f32)"},
      {kMix, R"({"musicMute": 1})", "invalid type: integer `1`, expected a boolean"},
      {kMix, R"({"duck": null})", "invalid type: null, expected struct DuckCfg"},
      {kMix, R"({"duck": {"mode": 1}})", "invalid type: integer `1`, expected a string"},
      {kMix, R"({"monitor": {"mainRole": null}})", "invalid type: null, expected a string"},
      {kMix, R"({"monitor": {"dimDb": 1e39}})",
       "invalid type: floating point `1e+39`, expected f32"},
      {kMix, "[1e39]", "invalid type: floating point `1e+39`, expected f32"},
      {kMix, "[0, 0, 0, false, false, {}, {}, 1]",
       "invalid length 8, expected fewer elements in array"},
      {kMix, R"({"duck": ["voice", -14, 0.15, 0.9, 1]})",
       "invalid length 5, expected fewer elements in array"},

      {kMaster, R"("x")", R"(invalid type: string "x", expected struct MasterCfg)"},
      {kMaster, R"({"agc": null})", "invalid type: null, expected struct AgcP"},
      {kMaster, R"({"bands": [{}, {}]})", "invalid length 2, expected an array of length 3"},
      {kMaster, R"({"bands": [{"gain": 2}]})", "invalid length 1, expected an array of length 3"},
      {kMaster, R"({"bands": [{}, {}, {}, {}]})",
       "invalid length 4, expected fewer elements in array"},
      {kMaster, R"({"bands": {}})", "invalid type: map, expected an array of length 3"},
      {kMaster, R"({"bands": [{}, 5, {}]})", "invalid type: integer `5`, expected struct BandP"},
      {kMaster, R"({"xover": [200]})", "invalid length 1, expected an array of length 2"},
      {kMaster, R"({"xover": [100, 5000, 9000]})",
       "invalid length 3, expected fewer elements in array"},
      {kMaster, R"({"xover": [100, "5000"]})", R"(invalid type: string "5000", expected f32)"},
      {kMaster, R"({"xover": 100})", "invalid type: integer `100`, expected an array of length 2"},
      {kMaster, R"({"xover": [100, 1e39]})", "invalid type: floating point `1e+39`, expected f32"},
      {kMaster, R"({"width": "1"})", R"(invalid type: string "1", expected f32)"},
      {kMaster, R"({"width": null})", "invalid type: null, expected f32"},
      {kMaster, R"({"width": 3.5e38})", "invalid type: floating point `3.5e+38`, expected f32"},
      {kMaster, R"({"limiter": {"on": 1}})", "invalid type: integer `1`, expected a boolean"},
      {kMaster, R"({"limiter": null})", "invalid type: null, expected struct LimP"},
      {kMaster, R"({"eq": []})", "invalid type: sequence, expected struct MasterEq"},
      {kMaster, R"({"eq": {"bass": null}})", "invalid type: null, expected struct Fg"},
      {kMaster, R"({"clip": []})", "invalid type: sequence, expected struct SatP"},
      {kMaster, R"({"fm": 1})", "invalid type: integer `1`, expected struct FmP"},
      {kMaster, R"({"fm": {"preemphUs": 1e39}})",
       "invalid type: floating point `1e+39`, expected f32"},
  };
  for (const auto& [reader, input, error] : cases) {
    EXPECT_EQ(error_of(reader(json_literal(input))), error) << input;
  }
}

// JSON text cannot hold them, but a value built in memory can.
TEST(SettingsRecords, RefuseNumbersThatAreNotFinite) {
  const struct {
    double number;
    std::string_view error;
  } cases[] = {
      {std::numeric_limits<double>::infinity(), "invalid type: floating point `inf`, expected f32"},
      {-std::numeric_limits<double>::infinity(),
       "invalid type: floating point `-inf`, expected f32"},
      {std::numeric_limits<double>::quiet_NaN(),
       "invalid type: floating point `nan`, expected f32"},
  };
  for (const auto& [number, error] : cases) {
    // The nested braces build an object with one key; each of the four records is tried through
    // one of its float fields.
    EXPECT_EQ(error_of(voice_proc_from_json({{"hpf", number}})), error);
    EXPECT_EQ(error_of(strip_cfg_from_json({{"trim", number}})), error);
    EXPECT_EQ(error_of(mix_cfg_from_json({{"music", number}})), error);
    EXPECT_EQ(error_of(master_cfg_from_json({{"width", number}})), error);
  }
}

// JSON has no spelling for infinity or NaN, so both come out as null. The readers refuse null for
// a float, so such a strip can be written but does not read back.
TEST(SettingsRecords, WriteNumbersThatAreNotFiniteAsNull) {
  StripCfg strip;
  strip.trim = std::numeric_limits<float>::infinity();
  strip.pan = std::nanf("");
  const Json written = json_literal(json_dump(strip_cfg_to_json(strip)));
  EXPECT_TRUE(member(written, "trim").is_null());
  EXPECT_TRUE(member(written, "pan").is_null());
}

TEST(SettingsRecords, ReadBackExactlyWhatTheyWrite) {
  // These floats would come back changed if the text carried too few digits: the largest one, the
  // smallest above zero, and 0.1F and a third, which are rounded already when stored.
  VoiceProc proc;
  proc.hpf = std::numeric_limits<float>::max();
  proc.gate.threshold = std::numeric_limits<float>::denorm_min();
  proc.eq.mid.q = 0.1F;
  proc.comp.ratio = 1.0F / 3;
  StripCfg strip;
  strip.id = "a1b2c3d4";
  // A double would round this value up to 2 to the 64th, so it comes back intact just when channel
  // stays an integer the whole way.
  strip.channel = std::numeric_limits<std::uint64_t>::max();
  strip.pan = -0.35F;
  strip.proc = proc;
  MixCfg mix;
  mix.duck.attack = 1e-7F;
  mix.monitor.main_role = "program";
  MasterCfg master;
  // Neither ascending nor positive: the reader does not check the order or range of the xover
  // values.
  master.xover = {0.3F, -1e30F};
  master.bands[2].gain = -0.1F;
  master.fm.preemph_us = 75;

  // Through the text, as documents and the wire carry them.
  const auto again = [](const Json& written) { return json_literal(json_dump(written)); };
  // Records are compared here and not texts, since two texts rounded the same way would hide a
  // loss of precision.
  for (const VoiceProc& each : {VoiceProc{}, proc}) {
    EXPECT_EQ(voice_proc_from_json(again(voice_proc_to_json(each))), each);
  }
  for (const StripCfg& each : {strip_cfg_default(), strip}) {
    EXPECT_EQ(strip_cfg_from_json(again(strip_cfg_to_json(each))), each);
  }
  for (const MixCfg& each : {MixCfg{}, mix}) {
    EXPECT_EQ(mix_cfg_from_json(again(mix_cfg_to_json(each))), each);
  }
  for (const MasterCfg& each : {MasterCfg{}, master}) {
    EXPECT_EQ(master_cfg_from_json(again(master_cfg_to_json(each))), each);
  }
}

// Bad entries are dropped one by one: 5 is no object and {"name": 7} has a wrong type, and the
// strips around them keep their order. Repeated ids are not merged, so "a" comes out twice.
TEST(SettingsRecords, StoredStripListKeepsWhatReads) {
  const Json list = json_literal(R"([{"id": "a"}, 5, {"name": 7}, {"id": "b"}, {"id": "a"}])");
  std::vector<std::string> ids;
  for (const StripCfg& strip : mic_strips_from_json(list)) ids.push_back(strip.id);
  EXPECT_THAT(ids, testing::ElementsAre("a", "b", "a"));
  // Null, an object or a string gives an empty list instead of an error, even an object whose key
  // looks like an index.
  for (const std::string_view other : {"null", "{}", R"({"0": {"id": "a"}})", R"("x")"}) {
    EXPECT_THAT(mic_strips_from_json(json_literal(other)), testing::IsEmpty()) << other;
  }
}

}  // namespace
}  // namespace solvane
