#pragma once

// The studio's persistent state. Any thread may call anything here.
//
// A stored value is never changed in place: an edit works on a copy, which then replaces it. So
// reading never waits for an edit or for the disk, and may be done under any lock. A document is
// always a JSON object.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <vector>

#include "base/guarded.h"
#include "base/json_fwd.h"
#include "base/result.h"
#include "platform/files.h"
#include "store/documents.h"

namespace solvane {

/// Gives a document's JSON text, an object in the form of `json_dump`, the same each time and on
/// any thread.
using DocumentText = std::function<std::string()>;

struct StoredDoc {
  /// Null while the document is held as `text`.
  std::shared_ptr<const Json> value;
  /// Makes the document's JSON text; instead of its tree, for a large one that is seldom read.
  std::shared_ptr<const DocumentText> text;
  /// Changed since a flush last collected it.
  bool dirty = false;
  /// Grows with every replacement, so that what was derived from the document can be known to be
  /// stale.
  std::uint64_t version = 0;
};

/// What is known of one document's main file "<name>.json" and its ".bak" copy.
struct DocFiles {
  /// The main file was read or written without fault, and so is fit to become the ".bak" copy.
  bool main_ok = false;
  /// The main file did not read and could not be copied aside: it must be moved aside before it
  /// is overwritten.
  bool main_unsaved_damage = false;
  /// The same for the ".bak" copy.
  bool bak_unsaved_damage = false;
  /// The last write of the document failed.
  bool failing = false;
};

/// What is known of the documents' files.
struct StoreFiles {
  /// Each document's lock is held for as long as its files are written, copied aside or renamed,
  /// so that an older version never lands last; a write of one document never waits for a write of
  /// another, such as tens of MB of playlists.
  std::array<Guarded<DocFiles>, kDocCount> docs;
  /// Documents whose last write failed. Counted, and told, under its lock, taken within a
  /// document's.
  Guarded<std::size_t> failing;

  Guarded<DocFiles>& operator[](Doc doc) { return docs[static_cast<std::size_t>(doc)]; }
};

/// Told when saving stops working (the document and the system's reason) and, with no reason,
/// when every document has been saved again. Called by the flushing thread, holding no lock of
/// the documents' values.
using SavingReport = std::function<void(Doc doc, const std::string* reason)>;

struct Store {
  fs::path dir;
  /// Set before the flush thread starts.
  SavingReport on_saving;
  fs::path backups;
  Guarded<std::array<StoredDoc, kDocCount>> docs;
  /// Makes the writers of one document take turns.
  std::array<std::mutex, kDocCount> writers;
  StoreFiles files;
  /// A backup was restored. The running studio still holds the old state, so from here on its
  /// saves stay in memory and the next start finds the restored files. Set with every document's
  /// files locked, and read under the lock of the document written.
  std::atomic<bool> restored = false;
};

/// Every document's files, locked in the documents' order, so that a backup copies, and a restore
/// puts back, one consistent set. It waits for every write under way: keep it off the tick.
class AllDocFiles {
 public:
  explicit AllDocFiles(Store& store);

  DocFiles& operator[](Doc doc) const { return *locked_[static_cast<std::size_t>(doc)]; }

 private:
  std::vector<Locked<DocFiles>> locked_;
};

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

/// The most bytes of JSON text that a request may leave in a document: well above what real use
/// stores (200 playlists of 5,000 items take 73 MB, a year of hourly shows with long notes 21 MB,
/// a desk of 2,000 contacts and 5,000 calls 7 MB, and a call in the archive 0.9 kB with a
/// producer's notes), and so that their trees of values stay well within the computer's memory.
/// The library is not bounded here: no request stores it, and all that its records hold is bounded
/// by the library itself.
constexpr std::size_t stored_bytes_bound(Doc doc) {
  switch (doc) {
    case Doc::library:
      return SIZE_MAX;
    case Doc::callarchive:
      return 256 * kMiB;
    case Doc::playlists:
      return 128 * kMiB;
    case Doc::schedule:
    case Doc::profiles:
    case Doc::ads:
    case Doc::producer:
      return 64 * kMiB;
    default:
      return 16 * kMiB;
  }
}

/// Refuses a write made for a request that would leave a document past its bound, before anything
/// is replaced. Its text begins "Too large to store", and the request answers it as its error.
class TooLargeToStore : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// While one lives on a thread, the documents that this thread writes are written for a request of
/// a screen: a write that would leave a document larger than `stored_bytes_bound`, and larger than
/// it was, throws `TooLargeToStore` and replaces nothing. Writes of the studio's own threads (the
/// tick, the call log, the library's scans) are never refused. A module that changes its own state
/// as well does so only once the store has taken the document.
class RequestWrites {
 public:
  RequestWrites();
  ~RequestWrites();
  RequestWrites(const RequestWrites&) = delete;
  RequestWrites& operator=(const RequestWrites&) = delete;

  /// Whether this thread writes for a request now: for a module that bounds what a request may
  /// make it hold in memory as well.
  static bool active();

 private:
  bool was_ = false;
};

/// Throws `TooLargeToStore` where a write of `value` would, else does nothing: for a change that
/// must be refused before another document, or the state of a module, takes its part.
void store_check_bound(const Store& store, Doc doc, const Json& value);
/// The same for a document held as text, by the sizes of its text after the write and now.
void store_check_size(Doc doc, std::size_t bytes, std::size_t stored_bytes);

/// For the member of `document` that keeps removed records, oldest first (a recycle bin, an
/// archive): in a request's write that would leave the document past its bound, drops the oldest
/// until it is within it, or no larger than the document stored now, so that a document at its
/// bound can still be emptied.
/// `always` makes room in the studio's own writes as well.
void store_make_room(const Store& store, Doc doc, Json& document, std::string_view list,
                     bool always = false);

/// Reads each document from its file, else from its ".bak" copy, else takes the default. A file
/// that does not read is copied aside first.
std::unique_ptr<Store> store_load(const fs::path& data_dir);

/// A copy of the document, or of one of its members (null when absent).
Json store_get(const Store& store, Doc doc);
Json store_get(const Store& store, Doc doc, std::string_view key);
/// The document as it is now, without a copy. Later changes do not touch it. A document held as
/// text is parsed anew each time.
std::shared_ptr<const Json> store_view(const Store& store, Doc doc);

/// Replaces the document, or one of its members.
void store_put(Store& store, Doc doc, Json value);
void store_put(Store& store, Doc doc, std::string_view key, Json value);
/// Replaces the document by what makes its text, for a large document that is written far more
/// often than read: its tree of values would take ten times the memory of its text, and what
/// makes the text, such as a picture of records that exist anyway, may take far less than that.
/// The text is made whenever the document is written or read. Gives the document's new version.
std::uint64_t store_put_text(Store& store, Doc doc, DocumentText text);
/// The version of the document as it is now (`StoredDoc::version`).
std::uint64_t store_version(const Store& store, Doc doc);
/// Keeps the document, unchanged, as `text` from now on if that gives exactly the document's
/// text, else as its text itself.
void store_hold_as_text(Store& store, Doc doc, DocumentText text);
/// Reads, changes and replaces the document with no other writer in between. `change` may read
/// the store, and write other documents, but must not write this one. An exception from `change`
/// replaces nothing.
void store_edit(Store& store, Doc doc, const std::function<void(Json&)>& change);

/// Moves call-log entries to the end of the call archive; at the archive's bound its oldest
/// entries give way, also for a call that the phone ended.
void store_append_callarchive(Store& store, std::vector<Json> items);

void store_mark_all_dirty(Store& store);
/// Whether a backup was restored in this run: then only a restore writes the documents and the
/// vault's files, and every other save stays in memory.
bool store_restored(const Store& store);
/// Writes every changed document. One that fails is logged, stays dirty and gives the error.
Result<> store_flush(Store& store);
/// Writes one document now, when it changed: for a record that must survive a crash that comes
/// before the next flush.
Result<> store_flush_now(Store& store, Doc doc);
/// Flushes every 300 ms.
void store_flush_loop(Store& store, const std::stop_token& stop);

/// Where a file that does not read is kept: its extension becomes "corrupt-<local time>".
fs::path corrupt_copy_path(const fs::path& file);

// For backups, which hold every document's files across several steps.
std::string document_file_name(Doc doc);
/// Replaces the document as it was read from a backup, within bounds or not.
void store_put_restored(Store& store, Doc doc, Json value);
Result<> flush_documents(Store& store, const AllDocFiles& files);
Result<> write_document(const Store& store, DocFiles& known, Doc doc, std::string_view text);

}  // namespace solvane
