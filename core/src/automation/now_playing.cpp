/*
 * Keeps the record of what is on air and sends it as "np" whenever the track or the show changes.
 * Both updates hold the record's lock until the event is sent, so events leave in the order of the
 * changes.
 */
#include "automation/now_playing.h"

#include <cmath>

namespace solvane {

std::string listener_title_of(const Track& track) {
  if (track.artist.empty()) return track.title;
  if (track.title.empty()) return track.artist;
  return track.artist + " - " + track.title;
}

void nowplaying_update(NowPlaying& now_playing, const Store& store, EventBus& bus,
                       const Track& track, std::string_view show, UnixMs now) {
  const std::string station = text_at(*store_view(store, Doc::settings), "stationName");
  // Only a new track falls back to the station name; nowplaying_set_show stores an empty show as
  // it is.
  const std::string resolved(show.empty() ? std::string_view(station) : show);
  Json record{{"title", track.title},
              {"artist", track.artist},
              {"album", track.album},
              {"code", track.code},
              {"category", track.category},
              {"duration", std::isfinite(track.duration) ? Json(track.duration) : Json(nullptr)},
              {"show", resolved},
              {"startedAt", now}};
  // The caller passes the change on to the outputs' titles, the listeners and the RDS encoder.
  const auto stored = now_playing.record.lock();
  *stored = std::move(record);
  emit_event(bus, "np", *stored);
}

void nowplaying_set_show(NowPlaying& now_playing, EventBus& bus, std::string_view show) {
  const auto stored = now_playing.record.lock();
  // The key below needs an object to go into, so a record of any other type is replaced by an
  // empty one first.
  if (!stored->is_object()) *stored = Json::object();
  (*stored)["show"] = show;
  emit_event(bus, "np", *stored);
}

}  // namespace solvane
