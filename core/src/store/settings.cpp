/*
 * Fills the gaps in the stored settings from built-in defaults, inside one `store_edit`, so that
 * no other writer comes between the reading and the storing.
 */
#include "store/settings.h"

#include "base/json.h"

namespace solvane {
namespace {

constexpr std::string_view kDefaults = R"({
  "analyzeLoudness": true,
  "autoDj": {"enabled": true, "rotation": [], "artistSeparation": 3, "trackSeparationMin": 240,
             "jingleEvery": 3, "jingleCategory": ""},
  "autoResume": true,
  "crossfade": {"seconds": 3, "jingleOverlap": 0.4, "fadeInNext": false, "stopFade": 1.5},
  "devices": {"main": "", "speakers": "", "cue": ""},
  "dj": {"autoTakeover": false, "takeoverAtEnd": false, "resumeFade": 2.0},
  "ffmpegPath": "",
  "language": "en",
  "masterPreset": "Kestrava Solid Broadcast",
  "normalize": {"on": true, "target": -16, "maxBoost": 6, "maxCut": 12},
  "stationName": "My Radio Station",
  "tagline": "",
  "ui": {"theme": "dark"}
})";

}  // namespace

void settings_complete(Store& store, const std::optional<std::string>& language) {
  store_edit(store, Doc::settings, [&](Json& settings) {
    // The stored settings are merged over the defaults last, so a stored language replaces the one
    // passed in. A stored "crossfade" of {"seconds": 5} keeps its 5 and gains the default
    // "jingleOverlap" of 0.4.
    Json completed = json_literal(kDefaults);
    if (language) completed["language"] = *language;
    json_deep_merge(completed, settings);
    settings = std::move(completed);
  });
}

}  // namespace solvane
