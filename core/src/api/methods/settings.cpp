#include <algorithm>

#include "api/method_table.h"
#include "app/lifecycle.h"
#include "automation/automation.h"
#include "broadcast/rds.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr double kSilenceFloorDb = -70;
constexpr double kSilenceCeilingDb = -20;
constexpr double kSilenceDefaultDb = -45;
constexpr std::uint64_t kSilenceShortestSec = 5;
constexpr std::uint64_t kSilenceLongestSec = 600;
constexpr std::uint64_t kSilenceDefaultSec = 20;

/// Puts each of those parameters that was sent, as it was sent: their readers keep the limits.
void copy_sent(Call& call, Json& settings, std::initializer_list<std::string_view> keys) {
  if (!settings.is_object()) settings = Json::object();
  for (const std::string_view key : keys) {
    const Json& sent = call[key];
    if (!sent.is_null()) settings[std::string(key)] = sent;
  }
}

void copy_settings(Call& call, std::initializer_list<std::string_view> keys) {
  store_edit(*call.app.doc_store, Doc::settings,
             [&](Json& settings) { copy_sent(call, settings, keys); });
}

/// The dead-air watch's settings, always complete.
Json silence_settings(const Json& sent) {
  const auto threshold = as_number(member(sent, "thresholdDb"));
  const auto seconds = as_uint(member(sent, "seconds"));
  return {{"enabled", bool_at(sent, "enabled", true)},
          {"thresholdDb", threshold ? std::clamp(*threshold, kSilenceFloorDb, kSilenceCeilingDb)
                                    : kSilenceDefaultDb},
          {"seconds", seconds ? std::clamp(*seconds, kSilenceShortestSec, kSilenceLongestSec)
                              : kSilenceDefaultSec},
          {"action", text_at(sent, "action") == "alarm" ? "alarm" : "autodj"}};
}

/// The track on the first deck that holds one: the two programme decks, then pre-listen.
std::optional<Track> loaded_track(Playout& playout) {
  const auto automation = playout.state.lock();
  for (const auto& deck : automation->decks) {
    if (deck) return deck->track;
  }
  return std::nullopt;
}

}  // namespace

void add_settings_methods(MethodTable& methods) {
  methods.add_locked("settings:save", [](Call& call) -> Reply {
    copy_settings(call, {"stationName", "tagline", "analyzeLoudness", "ffmpegPath", "website"});
    if (const auto configured = as_text(call["ffmpegPath"])) {
      // Encoders started from now on take the program found here.
      ffmpeg_use(call.app, *configured);
    }
    return true;
  });

  methods.add("settings:saveUser", [](Call& call) -> Reply {
    store_edit(*call.app.doc_store, Doc::settings, [&](Json& settings) {
      // Auto-DJ is switched on and off from several screens and by the schedule, so an Auto-DJ
      // object sent without the flag keeps the stored one rather than what the sender last saw.
      Json flag = member(member(settings, "autoDj"), "enabled");
      copy_sent(call, settings,
                {"crossfade", "normalize", "autoDj", "autoResume", "ui", "language"});
      const auto auto_dj = settings.find("autoDj");
      if (auto_dj != settings.end() && auto_dj->is_object() && !auto_dj->contains("enabled") &&
          !flag.is_null()) {
        (*auto_dj)["enabled"] = std::move(flag);
      }
    });
    // Auto-DJ and "autoResume" decide what goes on air after a crash.
    (void)store_flush_now(*call.app.doc_store, Doc::settings);
    call.app.changed = true;
    return true;
  });

  methods.add_locked("settings:safety", [](Call& call) -> Reply {
    Json silence = silence_settings(call["silence"]);
    store_put(*call.app.doc_store, Doc::settings, "silence", silence);
    return Json{{"silence", std::move(silence)}};
  });

  methods.add_locked("settings:rds", [](Call& call) -> Reply {
    Json rds = rds_settings_normalize(call.params);
    store_put(*call.app.doc_store, Doc::settings, "rds", rds);
    return rds;
  });

  methods.add("settings:rdsTest", [](Call& call) -> Reply {
    AppState& app = call.app;
    const auto track = loaded_track(*app.playout);
    if (!track) return fail("Play something first, then test");
    const std::string station = text_at(*store_view(*app.doc_store, Doc::settings), "stationName");
    rds_send_now_playing(*app.rds, *app.doc_store, *track, "", station);
    return true;
  });
}

}  // namespace solvane
