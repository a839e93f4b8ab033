/*
 * Keeps the rundown from running dry in mode "auto": when nothing playable is queued after the
 * current item, a refill appends up to three songs, with a jingle at intervals. Categories come
 * from a rotation whose position is kept in `Automation`, so it carries on from one refill to the
 * next. For each slot a pick filters the library, prefers rested tracks and artists not heard
 * lately, and draws at random among those played longest ago. It notes its choice in
 * `session_plays`, which steers later picks before the track has aired.
 */
#include <algorithm>
#include <random>
#include <set>

#include "automation/automation.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::size_t kSongsPerRefill = 3;
constexpr std::uint64_t kJingleEveryDefault = 3;
constexpr std::uint64_t kArtistSeparationDefault = 3;
constexpr std::int64_t kRepeatGapMinutesDefault = 240;
constexpr std::int64_t kMsPerMinute = 60'000;

// Returns a copy, because the view of the store is a temporary that ends with this statement.
Json autodj_settings(const Store& store) {
  return member(*store_view(store, Doc::settings), "autoDj");
}

std::uint64_t count_or(const Json& settings, std::string_view key, std::uint64_t fallback) {
  return as_uint(member(settings, key)).value_or(fallback);
}

// A category listed twice keeps both places and so gets two turns in each round. Entries without a
// category text are skipped.
std::vector<std::string> rotation_of(const Json& settings, const LibraryState& library) {
  std::vector<std::string> rotation;
  for (const Json& entry : elements(member(settings, "rotation"))) {
    if (const auto category = as_text(member(entry, "category"))) rotation.push_back(*category);
  }
  if (!rotation.empty()) return rotation;
  // Without a configured rotation, every category with usable music takes part once. The set's
  // sorted order stays the same between refills, so the stored position keeps its meaning.
  std::set<std::string> categories;
  for (const TrackRef& track : library_tracks(library)) {
    if (track->kind == TrackKind::music && !track->missing && !track->detached) {
      categories.insert(track->category);
    }
  }
  return {categories.begin(), categories.end()};
}

Item autodj_item(std::string track_id) {
  return Item{.uid = rundown_new_uid(),
              .type = "track",
              .track_id = std::move(track_id),
              .state = "queued",
              .auto_added = true,
              .source = "autodj"};
}

// One engine for each thread, seeded on first use, so no lock is needed.
std::uint64_t random_u64() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

}  // namespace

bool autodj_enabled(const PlayoutLinks& links) {
  const Json settings = autodj_settings(links.store);
  // Only a stored `false` switches it off; a missing setting leaves it on.
  return member(settings, "enabled") != Json(false);
}

// True when something playable is waiting after the current item, whether it was there before or
// was added here.
bool autodj_refill(Automation& automation, const PlayoutLinks& links) {
  const Json settings = autodj_settings(links.store);
  if (!autodj_enabled(links) || automation.mode != "auto") return false;
  const auto current = rundown_current_index(automation);
  bool queued = false;
  for (std::size_t i = current ? *current + 1 : 0; i < automation.rundown.size(); ++i) {
    const Item& item = automation.rundown[i];
    if (item.state != "queued") continue;
    // Nothing is added behind a planned stop, and the answer is false even when songs are queued
    // ahead of it.
    if (item.type == "stop") return false;
    // A note never plays: it must not keep the rundown from being filled.
    if (item.type != "note") queued = true;
  }
  if (queued) return true;

  const std::vector<std::string> rotation = rotation_of(settings, links.library);
  if (rotation.empty()) return false;
  const std::uint64_t jingle_every = count_or(settings, "jingleEvery", kJingleEveryDefault);
  const std::string jingle_category = text_at(settings, "jingleCategory");
  std::vector<Item> items;
  for (std::size_t slot = 0; slot < kSongsPerRefill; ++slot) {
    // Advances before use: with three categories and position 0, a refill takes those at 1, 2 and
    // 0. The remainder also brings the position back into range after the rotation has been
    // shortened.
    automation.rotation_pos = (automation.rotation_pos + 1) % rotation.size();
    // Counts slots across refills. With the default of 3, the slots counted 4, 8 and 12 get a
    // jingle ahead of their song; a setting of 0 means none.
    automation.autodj_count += 1;
    // The largest count leaves no cycle at all: it means no jingles.
    if (jingle_every > 0 && jingle_every < UINT64_MAX &&
        automation.autodj_count % (jingle_every + 1) == 0) {
      // Without a jingle category any track of the jingle kind will do; with one, the category
      // alone decides. `items` goes along so that this refill's own picks count towards artist
      // separation.
      const auto jingle = jingle_category.empty()
                              ? autodj_pick(automation, links, std::nullopt, true, items)
                              : autodj_pick(automation, links, jingle_category, false, items);
      if (jingle) items.push_back(autodj_item(*jingle));
    }
    if (auto song =
            autodj_pick(automation, links, rotation[automation.rotation_pos], false, items)) {
      items.push_back(autodj_item(*song));
    }
  }
  if (items.empty()) return false;
  rundown_insert_items(automation, std::move(items), automation.rundown.size());
  return true;
}

std::optional<std::string> autodj_pick(Automation& automation, const PlayoutLinks& links,
                                       const std::optional<std::string>& category, bool jingle,
                                       std::span<const Item> to_append) {
  const Json settings = autodj_settings(links.store);
  const UnixMs now = links.clock.wall();
  const std::uint64_t separation = count_or(settings, "artistSeparation", kArtistSeparationDefault);
  const std::int64_t gap_minutes =
      as_int(member(settings, "trackSeparationMin")).value_or(kRepeatGapMinutesDefault);
  // Saturates: a stored number of any size must not wrap into a negative gap.
  const std::int64_t gap =
      std::clamp<std::int64_t>(gap_minutes, INT64_MIN / kMsPerMinute, INT64_MAX / kMsPerMinute) *
      kMsPerMinute;

  std::set<std::string> recent_artists;
  std::set<std::string> busy;
  std::uint64_t counted = 0;
  const auto note_artist = [&](const Item& item) {
    // Every track item uses up one count, even a jingle or a track without an artist. At the
    // default of 3 the last three tracks matter; at 0 no artist is held back.
    if (item.type != "track" || counted == separation) return;
    ++counted;
    const auto track = library_track_by_id(links.library, item.track_id);
    if (track && !track->artist.empty()) recent_artists.insert(to_lower(track->artist));
  };
  // What this refill has picked so far comes after the rundown's end.
  std::for_each(to_append.rbegin(), to_append.rend(), note_artist);
  std::for_each(automation.rundown.rbegin(), automation.rundown.rend(), note_artist);
  for (const Item& item : automation.rundown) {
    if (item.state == "queued" || item.state == "playing") busy.insert(item.track_id);
  }

  // The later of the library's last play and the last pick here, so a track that is queued but not
  // yet aired already counts as recent.
  const auto last_of = [&](const Track& track) {
    const auto session = automation.session_plays.find(track.id);
    const UnixMs picked = session == automation.session_plays.end() ? 0 : session->second;
    return std::max(track.last_played, picked);
  };
  std::vector<TrackRef> pool;
  for (TrackRef& track : library_tracks(links.library)) {
    // Written as a negation so that a duration that is not a number is left out too.
    if (track->missing || track->detached || !track->playable || !(track->duration > 0)) continue;
    if (category && track->category != *category) continue;
    if (jingle && track->kind != TrackKind::jingle) continue;
    pool.push_back(std::move(track));
  }
  if (pool.empty()) return std::nullopt;

  // The pool can hold the whole library, and this runs under the automation lock: most artists
  // are plain ASCII and are compared without being lower-cased.
  const auto recent_artist = [&](const std::string& artist) {
    if (artist.empty() || recent_artists.empty()) return false;
    if (!is_ascii(artist)) return recent_artists.contains(to_lower(artist));
    return std::ranges::any_of(recent_artists, [&](const std::string& recent) {
      return equals_ignoring_ascii_case(artist, recent);
    });
  };
  std::vector<TrackRef> list;
  for (const TrackRef& track : pool) {
    // The gap must be exceeded: at the default 240 minutes, a track last played exactly 14,400,000
    // ms ago still waits.
    if (!busy.contains(track->id) && now - last_of(*track) > gap && !recent_artist(track->artist)) {
      list.push_back(track);
    }
  }
  // Gives up the repeat gap and artist separation first, but still avoids what is queued or
  // playing.
  if (list.empty()) {
    for (const TrackRef& track : pool) {
      if (!busy.contains(track->id)) list.push_back(track);
    }
  }
  // As a last resort even a queued or playing track may repeat, so a category with a single song
  // still yields one.
  if (list.empty()) list = pool;
  // Least recently played first, ties in library order; each key is looked up once.
  std::vector<std::pair<UnixMs, std::size_t>> order;
  order.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) order.emplace_back(last_of(*list[i]), i);
  std::ranges::sort(order);
  // A third, rounded up: 7 tracks leave the oldest 3 to draw from, and 1 track leaves 1, so the
  // remainder below never divides by zero.
  const std::uint64_t third = (list.size() + 2) / 3;
  const std::string id = list[order[random_u64() % third].second]->id;
  automation.session_plays[id] = now;
  return id;
}

}  // namespace solvane
