/*
 * Walks the media folders into a list of files, analyses these on worker threads, then compares
 * the ids met with the library's tracks to set or clear their missing mark. The order matters:
 * marking needs the complete set of ids, so the workers are joined before it starts. Each job
 * carries its folder's id, kind and category. The library's lock is held only to copy the folders
 * and to apply the marks, not while directories are listed or files are looked up.
 */
#include "library/scan.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

#include "base/json.h"
#include "library/analysis.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr int kScanWorkers = 4;
constexpr std::uint64_t kProgressEvery = 25;

struct ScanJob {
  fs::path path;
  AnalysisTarget target;
};

bool is_hidden(const fs::path& path) { return to_text(path.filename()).starts_with('.'); }

/// `ancestors` holds the resolved paths of the folders being walked, so that a link back into
/// one of them ends there instead of going round until the depth runs out.
void walk(const fs::path& folder, int depth, std::vector<fs::path>& ancestors,
          const std::function<void(fs::path)>& found) {
  std::error_code error;
  fs::directory_iterator entries(folder, fs::directory_options::skip_permission_denied, error);
  // An error while opening or advancing ends this folder's listing quietly; what was found before
  // it stays.
  for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const fs::directory_entry& entry = *entries;
    std::error_code status_error;
    const fs::file_status status = entry.status(status_error);
    if (status_error) continue;
    if (fs::is_regular_file(status)) {
      // Only file names are tested for a leading ".", so a folder with such a name is still
      // walked.
      if (!is_hidden(entry.path()) && is_audio_path(entry.path())) found(entry.path());
    } else if (fs::is_directory(status) && depth < kDeepestScanLevel) {
      // The resolved path serves the comparison alone. The walk goes on with the path as listed,
      // so files behind a link keep the link's name in their paths.
      fs::path resolved = fs::canonical(entry.path(), status_error);
      if (status_error || std::ranges::find(ancestors, resolved) != ancestors.end()) continue;
      ancestors.push_back(std::move(resolved));
      walk(entry.path(), depth + 1, ancestors, found);
      // Only the current chain of folders is remembered, so one folder reached through two sibling
      // links is walked twice.
      ancestors.pop_back();
    }
  }
}

std::vector<Folder> folders_to_scan(const LibraryState& library,
                                    const std::optional<std::string>& folder_id) {
  // The copy is made under a lock that ends with this statement, so the slow walk holds up nobody.
  std::vector<Folder> folders = library.db.lock()->folders;
  // An unknown id leaves no folders; the scan then runs through with nothing to analyse.
  if (folder_id)
    std::erase_if(folders, [&](const Folder& folder) { return folder.id != *folder_id; });
  return folders;
}

std::vector<ScanJob> find_jobs(const std::vector<Folder>& folders) {
  std::vector<ScanJob> jobs;
  for (const Folder& folder : folders) {
    const AnalysisTarget target{
        .folder_id = folder.id, .kind = folder.kind, .category = folder.category};
    walk_audio_files(to_path(folder.path), [&](fs::path path) {
      jobs.push_back({std::move(path), target});
    });
  }
  return jobs;
}

class Progress {
 public:
  Progress(LibraryState& library, std::uint64_t total) : library_(library), total_(total) {
    report(0);
  }

  void count_one() { report(++done_); }

 private:
  void report(std::uint64_t done) {
    *library_.scan_progress.lock() = {done, total_};
    // With 60 files, events go out at 0, 25, 50 and 60. The stored progress is updated for every
    // file.
    if (done == 0 || done == total_ || done % kProgressEvery == 0) {
      library_emit(library_, "library:progress", Json{{"done", done}, {"total", total_}});
    }
  }

  LibraryState& library_;
  const std::uint64_t total_;
  std::atomic<std::uint64_t> done_ = 0;
};

/// Four files at a time, taken in the order in which the walk met them.
std::unordered_set<std::string> analyse_all(LibraryState& library, const std::vector<ScanJob>& jobs,
                                            const std::stop_token& stop) {
  Progress progress(library, jobs.size());
  std::atomic<std::size_t> next = 0;
  Guarded<std::unordered_set<std::string>> seen;
  {
    // Leaving this block destroys the threads and so joins them, which must happen before `seen`
    // is moved out and the captured locals end.
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < kScanWorkers; ++worker) {
      workers.push_back(start_thread("library-worker", [&](const std::stop_token&) {
        // `next++` gives each index to one worker. A stop is noticed between files, so an analysis
        // already begun is finished.
        for (std::size_t job = next++; job < jobs.size() && !stop.stop_requested(); job = next++) {
          // A file that gives no id still counts as progress, but not as seen.
          if (auto id = library_analyse_file(library, jobs[job].path, jobs[job].target)) {
            seen.lock()->insert(std::move(*id));
          }
          progress.count_one();
        }
      }));
    }
  }
  return std::move(*seen.lock());
}

/// Tracks of the scanned folders that the scan did not meet: those whose files are gone are
/// missing, and those whose files are there after all are not.
void mark_missing(LibraryState& library, const std::vector<Folder>& folders,
                  const std::unordered_set<std::string>& seen) {
  // These views point into `folders`, which must outlive the set.
  std::unordered_set<std::string_view> scanned;
  for (const Folder& folder : folders) scanned.insert(folder.id);
  std::vector<TrackRef> unseen;
  for (const TrackRef& track : library_tracks(library)) {
    if (track->folder_id && scanned.contains(*track->folder_id) && !seen.contains(track->id)) {
      unseen.push_back(track);
    }
  }
  // Looking at the disk is done without the lock.
  std::vector<std::pair<std::string, bool>> found;
  for (const TrackRef& track : unseen) {
    found.emplace_back(track->id, !file_info(to_path(track->path)).has_value());
  }
  const auto db = library.db.lock();
  for (const auto& [id, is_gone] : found) {
    const bool missing = is_gone;
    // Looked up again, because the record may have been replaced while the disk was being read.
    const TrackRef track = db->tracks.find(id);
    if (track && track->missing != missing && !seen.contains(id)) {
      db->tracks.edit(*track, [missing](Track& copy) { copy.missing = missing; });
    }
  }
}

}  // namespace

void walk_audio_files(const fs::path& folder, const std::function<void(fs::path)>& found) {
  std::error_code error;
  std::vector<fs::path> ancestors{fs::canonical(folder, error)};
  // A media folder that cannot be resolved yields no files; its tracks then go unseen and are
  // checked one by one in `mark_missing`.
  if (error) return;
  walk(folder, 1, ancestors, found);
}

void library_scan_folder(LibraryState& library, const std::optional<std::string>& folder_id,
                         const std::stop_token& stop) {
  library.scanning = true;
  const std::vector<Folder> folders = folders_to_scan(library, folder_id);
  const std::vector<ScanJob> jobs = find_jobs(folders);
  const std::unordered_set<std::string> seen = analyse_all(library, jobs, stop);
  if (stop.stop_requested()) {
    library.scanning = false;
    return;
  }
  mark_missing(library, folders, seen);
  library_mark_changed(library);
  library_save(library);
  // Cleared before the event goes out, so whoever reacts to it finds the scan over.
  library.scanning = false;
  // The total is the number of files the walk met, including those whose analysis gave no id.
  library_emit(library, "library:changed", Json{{"total", jobs.size()}});
  library_start_loudness(library);
}

}  // namespace solvane
