#pragma once

// What the station airs now, for the screens, the listener pages and the encoders. Any thread may
// call these; the automation calls them under its own lock, whose locks come before these.

#include <string>
#include <string_view>

#include "base/guarded.h"
#include "base/json.h"
#include "library/records.h"
#include "logger/event_bus.h"
#include "store/store.h"

namespace solvane {

struct NowPlaying {
  /// The "np" record: {} until the first track airs in this run.
  Guarded<Json> record{Json::object()};
};

/// "Artist - Title", or whichever of the two is set, as the listener server's mounts send it.
std::string listener_title_of(const Track& track);

/// A track went on air: replaces the record and sends it as "np". An empty show takes the
/// "stationName" setting.
void nowplaying_update(NowPlaying& now_playing, const Store& store, EventBus& bus,
                       const Track& track, std::string_view show, UnixMs now);

/// A new show: the track keys and "startedAt" stay.
void nowplaying_set_show(NowPlaying& now_playing, EventBus& bus, std::string_view show);

}  // namespace solvane
