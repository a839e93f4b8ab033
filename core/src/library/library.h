#pragma once

// The media library's shared state, and what the rest of the studio reads from it. Any thread but a
// render thread may call anything here.
//
// The automation takes the `db` lock while it holds its own. So nothing is done under that lock
// but looking records up and replacing them: no file is touched, no JSON built, no event sent.

#include <atomic>
#include <mutex>
#include <thread>

#include "base/channel.h"
#include "base/guarded.h"
#include "base/json_fwd.h"
#include "library/playlist_store.h"
#include "library/records.h"
#include "logger/notifier.h"
#include "store/store.h"

namespace solvane {

struct LibraryPicture;

struct LibraryState {
  LibraryState(Store& store, const Notifier& notifier, const Clock& clock = real_clock())
      : store(store), notifier(notifier), clock(clock) {}

  Store& store;
  const Notifier notifier;
  const Clock& clock;

  /// Whoever changes it calls `library_mark_changed` after releasing the lock.
  Guarded<LibDb> db;
  /// Grows with every change, so that what was derived from the library can be known to be stale.
  std::atomic<std::uint64_t> revision = 1;
  /// The listing's text (`library_list_text`), made once for each revision for all who ask.
  BuiltOnce shared_listing;
  Playlists playlists{store};
  /// Changed since it was last handed to the store.
  std::atomic<bool> dirty = false;
  /// Makes saves take turns, so that an older one never lands last.
  std::mutex saving;
  /// The library as loaded, until the store holds the document as this picture (under `saving`).
  std::shared_ptr<const LibraryPicture> loaded;

  /// A folder's id, or nothing for all folders.
  Channel<std::optional<std::string>> scan_requests;
  /// A scan is running; `scan_progress` holds its files done and found.
  std::atomic<bool> scanning = false;
  Guarded<std::pair<std::uint64_t, std::uint64_t>> scan_progress;
  /// The ids of the tracks that wait for their loudness measurement.
  Channel<std::string> loudness_queue;
  /// A message here has that queue worked off.
  Channel<bool> loudness_starts{1};

  /// Those of `library_start_threads`. Last, so that they end first.
  std::vector<std::jthread> threads;
};

/// Reads the "library" document. One that does not read is kept as "library.corrupt-<local time>"
/// in the data folder, reported in the event log, and gives an empty library.
std::unique_ptr<LibraryState> library_load(Store& store, const Notifier& notifier,
                                           const Clock& clock = real_clock());

void library_mark_changed(LibraryState& library);

/// Sends a push event to every screen.
void library_emit(const LibraryState& library, std::string_view name, const Json& payload);

/// Starts "library-scan", which runs the scans asked for one at a time, "loudness", which measures
/// what is queued whenever it is woken, and "library-save", which saves every two seconds.
void library_start_threads(LibraryState& library);

/// Asks for a scan of one folder, or of all. Those asked for while one runs are answered
/// together by one scan of all folders after it.
void library_request_scan(LibraryState& library, std::optional<std::string> folder_id);

/// Has the queued tracks measured, unless that is under way already.
void library_start_loudness(LibraryState& library);

/// Hands the database to the store when it has changed. Slow for a large library, so not for the
/// automation's thread: the library's own "library-save" thread calls it every two seconds. The
/// first call also has the store hold the loaded document as a picture of the records.
void library_save(LibraryState& library);

/// Detached and missing tracks are found too.
std::optional<Track> library_track_by_id(const LibraryState& library, const std::string& id);

/// Every track, detached and missing ones included, to be gone through without the lock.
std::vector<TrackRef> library_tracks(const LibraryState& library);

/// The id of the track with an ID code as a person types it: in any case, with blanks around it.
std::optional<std::string> library_track_by_code(const LibraryState& library,
                                                 std::string_view code);

/// Notes that a track's file has gone, as a scan would; false when it was known already.
bool library_mark_missing(LibraryState& library, const std::string& id);

/// Notes that a track went on air.
void library_count_play(LibraryState& library, const std::string& id, UnixMs now);

}  // namespace solvane
