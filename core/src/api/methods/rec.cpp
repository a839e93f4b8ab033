/*
 * Controls the recorder: starting, pausing and stopping a session, markers, renaming, listings and
 * settings. The recorder holds the state; the helpers here turn loosely typed request values into
 * what it takes, such as minutes into an instant, and describe the sources that the mixer offers
 * at the moment. Settings pass through a role check before they are stored and are then read back
 * for the reply.
 */
#include <algorithm>

#include "api/built_replies.h"
#include "api/method_table.h"
#include "base/numbers.h"
#include "mixer/strips.h"
#include "recorder/recorder.h"
#include "recorder/settings.h"
#include "store/store.h"

namespace solvane {
namespace {

// Instants are in milliseconds, while the screens send minutes.
constexpr std::int64_t kMsPerMinute = 60'000;
/// Further than any show runs; more would overflow the instant.
constexpr std::int64_t kLongestStopAfterMin = 1'000'000'000;

// Anything that is not text is skipped, and a missing list gives no keys.
std::vector<std::string> track_keys(const Json& sent) {
  std::vector<std::string> keys;
  for (const Json& key : elements(sent)) {
    if (auto text = as_text(key)) keys.push_back(std::move(*text));
  }
  return keys;
}

// The instant at which a recording ends by itself, or nothing if it should run until stopped. 90
// minutes gives now plus 5,400,000 ms.
std::optional<UnixMs> stop_instant(const Json& minutes) {
  const auto count = as_int(minutes);
  // Zero and negative counts mean no timed stop, not a stop at once.
  if (!count || *count < 1) return std::nullopt;
  // Capped before the multiplication: the largest product is 60,000,000,000,000, which fits in 64
  // bits, and the addition saturates.
  return saturating_add(unix_now(), std::min(*count, kLongestStopAfterMin) * kMsPerMinute);
}

// The two fixed sources come first, then one for each strip now in the mixer, so the answer
// changes as strips are added or removed.
Json sources(const AppState& app) {
  Json listed =
      Json::array({{{"key", "program"}, {"label", "Program (on air)"}, {"kind", "program"}},
                   {{"key", "music"}, {"label", "Music & jingles"}, {"kind", "music"}}});
  for (const StripCfg& strip : mixer_strips(*app.mixer)) {
    // The prefix keeps a strip whose id is "music" or "program" apart from the fixed sources.
    listed.push_back({{"key", "strip:" + strip.id}, {"label", strip.name}, {"kind", strip.role}});
  }
  return listed;
}

Reply save_settings(Call& call) {
  // A copy that is certain to be an object, since erasing by key throws on other JSON types.
  Json sent = call.params.is_object() ? call.params : Json::object();
  // Only the studio's own computer may choose where files are written.
  if (!call.session.is(Role::studio)) sent.erase("folder");
  recorder_store_settings(*call.app.doc_store, recorder_format_of(sent), sent);
  // Answers with the settings as stored, so a caller whose "folder" was dropped sees the one in
  // force.
  return recorder_settings(*call.app.doc_store, call.app.data_dir);
}

}  // namespace

void add_rec_methods(MethodTable& methods) {
  methods.add("rec:start", [](Call& call) -> Reply {
    return recorder_start(*call.app.recorder, {.name = call.text("name"),
                                               .host = call.text("host"),
                                               .keys = track_keys(call["tracks"]),
                                               .stop_at = stop_instant(call["stopAfterMin"]),
                                               .by = call.session.name});
  });
  methods.add("rec:stop", [](Call& call) -> Reply { return recorder_stop(*call.app.recorder); });
  methods.add("rec:pause", [](Call& call) -> Reply {
    // A request without a readable "on" pauses; resuming takes an explicit false.
    return recorder_set_paused(*call.app.recorder, as_bool(call["on"]).value_or(true));
  });
  methods.add("rec:status",
              [](Call& call) -> Reply { return recorder_status(*call.app.recorder); });
  methods.add("rec:list", [](Call& call) -> Reply {
    // Read from the sessions' files on every request: its room is taken before they are read.
    return built_reply(call, kMostRecordingsListed * kBytesPerBuiltRow,
                       [&] { return json_dump(recordings_list(*call.app.recorder)); });
  });
  methods.add("rec:marker", [](Call& call) -> Reply {
    return recorder_add_marker(*call.app.recorder, call.text("label"));
  });
  methods.add("rec:rename", [](Call& call) -> Reply {
    return to_reply(recording_rename(*call.app.recorder, call.text("dir"), call.text("name")));
  });
  methods.add("rec:sources", [](Call& call) -> Reply { return sources(call.app); });
  methods.add("rec:overview",
              [](Call& call) -> Reply { return recorder_track_overviews(*call.app.recorder); });
  methods.add("rec:settings", [](Call& call) -> Reply {
    return recorder_settings(*call.app.doc_store, call.app.data_dir);
  });
  methods.add("rec:saveSettings", save_settings);
}

}  // namespace solvane
