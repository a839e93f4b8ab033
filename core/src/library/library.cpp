/*
 * Loads the library, runs its background threads, hands changes to the store and answers lookups.
 * A change is made to the records under the db lock and then announced with library_mark_changed,
 * whose dirty flag is what makes the next library_save write. Scans and loudness measurements are
 * asked for through channels, on which their threads wait. Lookups take the lock only long enough
 * to fetch record references, and read the records afterwards.
 */
#include "library/library.h"

#include "base/json.h"
#include "base/text.h"
#include "library/document.h"
#include "library/loudness.h"
#include "library/scan.h"
#include "platform/system.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr auto kSavePeriod = 2s;

/// Empties the requests that came while a scan ran; gives whether there were any.
bool take_pending_scans(LibraryState& library) {
  // Which folders were asked for is not kept, as the scan that follows covers them all.
  bool any = false;
  while (library.scan_requests.try_receive()) any = true;
  return any;
}

void run_scans(LibraryState& library, const std::stop_token& stop) {
  // Without this the thread would stay blocked in receive when the program ends; a closed channel
  // makes the loop finish.
  const std::stop_callback closing(stop, [&library] { library.scan_requests.close(); });
  while (auto request = library.scan_requests.receive()) {
    std::optional<std::string> folder_id = std::move(*request);
    do {
      library_scan_folder(library, folder_id, stop);
      // An empty id stands for all folders. If B and C are asked for while A is scanned, the
      // second pass has no id and covers both.
      folder_id.reset();
    } while (!stop.stop_requested() && take_pending_scans(library));
  }
}

void run_loudness(LibraryState& library, const std::stop_token& stop) {
  const std::stop_callback closing(stop, [&library] { library.loudness_starts.close(); });
  while (library.loudness_starts.receive()) library_measure_queued(library, stop);
}

/// The next save replaces the document, and with it every ID code, cue point and play count.
void keep_unreadable_document(LibraryState& library, const Json& document,
                              std::string_view reason) {
  const fs::path copy = corrupt_copy_path(library.store.dir / document_file_name(Doc::library));
  const auto kept = write_file(copy, json_dump(document));
  if (!kept) {
    // Leaves word with the store that the damaged document has no copy yet.
    library.store.files[Doc::library].lock()->main_unsaved_damage = true;
  }
  log_event(library.notifier.logger, "library",
            fmt::format("The library could not be read ({}) and starts empty. {}", reason,
                        kept ? "The old one is kept as " + to_text(copy.filename())
                             : "No copy could be made yet: " + kept.error()),
            LogLevel::error);
}

/// The store keeps a pointer for each track, whose records the library holds anyway, rather than
/// the text.
DocumentText document_text_of(std::shared_ptr<const LibraryPicture> picture) {
  return [picture = std::move(picture)] { return library_document_text(*picture); };
}

}  // namespace

std::unique_ptr<LibraryState> library_load(Store& store, const Notifier& notifier,
                                           const Clock& clock) {
  auto library = std::make_unique<LibraryState>(store, notifier, clock);
  // From here on the playlists are held as their text.
  library->playlists.now();
  const auto document = store_view(store, Doc::library);
  auto db = library_from_document(*document);
  if (!db) {
    // Neither loaded nor dirty is set on this way out, so library_save puts nothing until
    // something in the empty library changes.
    keep_unreadable_document(*library, *document, db.error());
    return library;
  }
  // These are only queued; measuring begins with a message in loudness_starts. A track found
  // unmeasurable has a loudness value too, so it is not queued again at each start.
  for (const TrackRef& track : db->tracks.all()) {
    if (!track->lufs && !track->missing) library->loudness_queue.send(track->id);
  }
  // Has to come before the next line, which moves the records out of db.
  library->loaded = std::make_shared<const LibraryPicture>(*db);
  *library->db.lock() = std::move(*db);
  return library;
}

void library_mark_changed(LibraryState& library) {
  library.dirty = true;
  ++library.revision;
}

void library_emit(const LibraryState& library, std::string_view name, const Json& payload) {
  emit_event(library.notifier.bus, name, payload);
}

void library_start_threads(LibraryState& library) {
  library.threads.push_back(start_thread(
      "library-scan", [&library](const std::stop_token& stop) { run_scans(library, stop); }));
  library.threads.push_back(start_thread(
      "loudness", [&library](const std::stop_token& stop) { run_loudness(library, stop); }));
  library.threads.push_back(
      start_periodic_thread("library-save", kSavePeriod, [&library] { library_save(library); }));
}

void library_request_scan(LibraryState& library, std::optional<std::string> folder_id) {
  library.scan_requests.send(std::move(folder_id));
}

void library_start_loudness(LibraryState& library) { library.loudness_starts.send(true); }

void library_save(LibraryState& library) {
  const std::lock_guard turn(library.saving);
  // Taken out in either case: when there are changes, the newer picture below replaces it and this
  // one is simply let go.
  auto loaded = std::move(library.loaded);
  // The flag is cleared before the picture is taken. A change that arrives in between sets it
  // again and at worst is saved twice; clearing it afterwards could lose that change.
  if (!library.dirty.exchange(false)) {
    // The records hold all of it now, and the document's tree of values would take ten times
    // its text. Not done while loading, so that the studio starts sooner.
    if (loaded) {
      store_hold_as_text(library.store, Doc::library, document_text_of(std::move(loaded)));
      return_free_memory();
    }
    return;
  }
  store_put_text(library.store, Doc::library,
                 document_text_of(std::make_shared<const LibraryPicture>(*library.db.lock())));
  // A change to every track, such as a scan or a renumbering, freed a copy of each.
  return_free_memory();
}

std::optional<Track> library_track_by_id(const LibraryState& library, const std::string& id) {
  // The lock is released at the end of this statement. The reference keeps the record usable while
  // it is copied for the caller.
  const TrackRef track = library.db.lock()->tracks.find(id);
  if (!track) return std::nullopt;
  return *track;
}

std::vector<TrackRef> library_tracks(const LibraryState& library) {
  return library.db.lock()->tracks.all();
}

std::optional<std::string> library_track_by_code(const LibraryState& library,
                                                 std::string_view code) {
  // Only the typed code is changed, so " ab12 " finds a track whose stored code is "AB12". Stored
  // codes are compared as they are.
  const std::string wanted = to_upper(trim(code));
  for (const TrackRef& track : library_tracks(library)) {
    if (track->code == wanted) return track->id;
  }
  return std::nullopt;
}

bool library_mark_missing(LibraryState& library, const std::string& id) {
  {
    const auto db = library.db.lock();
    const TrackRef track = db->tracks.find(id);
    // An unknown id gives false as well. Neither case marks a change, so reporting the same file
    // repeatedly causes no further saves.
    if (!track || track->missing) return false;
    db->tracks.edit(*track, [](Track& gone) { gone.missing = true; });
  }
  library_mark_changed(library);
  return true;
}

void library_count_play(LibraryState& library, const std::string& id, UnixMs now) {
  {
    const auto db = library.db.lock();
    const TrackRef track = db->tracks.find(id);
    // A play of a track the library does not know is passed over without marking a change.
    if (!track) return;
    db->tracks.edit(*track, [now](Track& played) {
      ++played.plays;
      played.last_played = now;
    });
  }
  library_mark_changed(library);
}

}  // namespace solvane
