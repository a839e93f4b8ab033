#include "store/store.h"

#include <algorithm>

#include "base/json.h"
#include "base/local_time.h"
#include "base/log.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr auto kFlushPeriod = 300ms;

thread_local bool request_writes = false;

std::size_t index_of(Doc doc) { return static_cast<std::size_t>(doc); }

fs::path main_path(const Store& store, Doc doc) { return store.dir / document_file_name(doc); }
fs::path bak_path(const Store& store, Doc doc) { return main_path(store, doc) += ".bak"; }

std::shared_ptr<const Json> as_document(Json value) {
  return std::make_shared<const Json>(value.is_object() ? std::move(value) : Json::object());
}

struct Candidate {
  std::optional<Json> value;
  bool unsaved_damage = false;
};

/// The studio writes only objects, so another value is damage too: taken as a document, it would
/// soon be copied over the good ".bak".
Candidate read_candidate(const fs::path& path) {
  if (!path_exists(path)) return {};
  auto value = read_file(path).and_then(json_parse);
  if (value && value->is_object()) return {.value = std::move(*value)};
  return {.unsaved_damage = !copy_over(path, corrupt_copy_path(path))};
}

Json load_document(const Store& store, Doc doc, DocFiles& files) {
  Candidate found = read_candidate(main_path(store, doc));
  files = {.main_ok = found.value.has_value(), .main_unsaved_damage = found.unsaved_damage};
  if (!found.value) {
    found = read_candidate(bak_path(store, doc));
    files.bak_unsaved_damage = found.unsaved_damage;
    if (found.value) log_warn("{}: main file unreadable, recovered from .bak", kDocNames[doc]);
  }
  Json value = store_default_doc(doc);
  if (found.value) {
    for (auto& [key, stored] : found.value->get_ref<Json::object_t&>()) {
      value[key] = std::move(stored);
    }
  }
  return value;
}

std::uint64_t replace_stored(Store& store, Doc doc, StoredDoc replacement) {
  const auto docs = store.docs.lock();
  StoredDoc& stored = (*docs)[index_of(doc)];
  replacement.version = stored.version + 1;
  // The swap leaves the old value, which may be large, to be freed outside the lock.
  std::swap(stored, replacement);
  return stored.version;
}

void replace_value(Store& store, Doc doc, Json value) {
  replace_stored(store, doc, {.value = as_document(std::move(value)), .dirty = true});
}

/// Checks, then replaces.
void put_value(Store& store, Doc doc, Json value) {
  store_check_bound(store, doc, value);
  replace_value(store, doc, std::move(value));
}

/// Nothing, or a document with either its value or its text.
StoredDoc take_if_dirty(Store& store, Doc doc) {
  const auto docs = store.docs.lock();
  StoredDoc& stored = (*docs)[index_of(doc)];
  return std::exchange(stored.dirty, false) ? stored : StoredDoc{};
}

std::shared_ptr<const Json> parsed_text(Doc doc, const DocumentText& text) {
  auto value = json_parse(text());
  if (!value) log_error("{}: held text does not read: {}", kDocNames[doc], value.error());
  return as_document(value ? std::move(*value) : Json::object());
}

}  // namespace

RequestWrites::RequestWrites() : was_(std::exchange(request_writes, true)) {}

RequestWrites::~RequestWrites() { request_writes = was_; }

bool RequestWrites::active() { return request_writes; }

void store_check_bound(const Store& store, Doc doc, const Json& value) {
  if (!request_writes || json_dump_size(value, stored_bytes_bound(doc))) return;
  store_check_size(doc, *json_dump_size(value), *json_dump_size(*store_view(store, doc)));
}

void store_check_size(Doc doc, std::size_t bytes, std::size_t stored_bytes) {
  const std::size_t most = stored_bytes_bound(doc);
  // Only growth is refused, so that a document already past its bound (grown by the studio's own
  // threads, or by an earlier version) can still be made smaller.
  if (!request_writes || bytes <= most || bytes <= stored_bytes) return;
  throw TooLargeToStore(fmt::format("Too large to store: the {} would take more than {} MiB",
                                    kDocNames[doc], most / kMiB));
}

void store_make_room(const Store& store, Doc doc, Json& document, std::string_view list,
                     bool always) {
  const std::size_t most = stored_bytes_bound(doc);
  if (!(request_writes || always) || json_dump_size(document, most)) return;
  // As little as the write needs: down to the bound, or to the size of the document before it.
  const std::size_t room = std::max(most, *json_dump_size(*store_view(store, doc)));
  std::size_t excess = *json_dump_size(document) - std::min(room, *json_dump_size(document));
  Json::array_t& oldest_first = ensure_array(document, list);
  std::size_t dropped = 0;
  while (excess > 0 && dropped < oldest_first.size()) {
    // With the comma that follows it.
    excess -= std::min(excess, *json_dump_size(oldest_first[dropped]) + 1);
    ++dropped;
  }
  oldest_first.erase(oldest_first.begin(),
                     oldest_first.begin() + static_cast<std::ptrdiff_t>(dropped));
}

std::unique_ptr<Store> store_load(const fs::path& data_dir) {
  auto store = std::make_unique<Store>();
  store->dir = data_dir;
  store->backups = data_dir / "backups";
  make_folders(store->backups);
  for (const Doc doc : kDocNames.values()) {
    auto value = as_document(load_document(*store, doc, *store->files[doc].lock()));
    (*store->docs.lock())[index_of(doc)].value = std::move(value);
  }
  return store;
}

Json store_get(const Store& store, Doc doc) { return *store_view(store, doc); }

Json store_get(const Store& store, Doc doc, std::string_view key) {
  return member(*store_view(store, doc), key);
}

std::shared_ptr<const Json> store_view(const Store& store, Doc doc) {
  StoredDoc stored = (*store.docs.lock())[index_of(doc)];
  return stored.value ? std::move(stored.value) : parsed_text(doc, *stored.text);
}

void store_put(Store& store, Doc doc, Json value) {
  const std::lock_guard turn(store.writers[index_of(doc)]);
  put_value(store, doc, std::move(value));
}

void store_put_restored(Store& store, Doc doc, Json value) {
  const std::lock_guard turn(store.writers[index_of(doc)]);
  replace_value(store, doc, std::move(value));
}

std::uint64_t store_put_text(Store& store, Doc doc, DocumentText text) {
  const std::lock_guard turn(store.writers[index_of(doc)]);
  return replace_stored(
      store, doc, {.text = std::make_shared<const DocumentText>(std::move(text)), .dirty = true});
}

std::uint64_t store_version(const Store& store, Doc doc) {
  return (*store.docs.lock())[index_of(doc)].version;
}

void store_hold_as_text(Store& store, Doc doc, DocumentText text) {
  const std::lock_guard turn(store.writers[index_of(doc)]);
  const std::shared_ptr<const Json> value = (*store.docs.lock())[index_of(doc)].value;
  if (!value) return;
  auto dumped = std::make_shared<const std::string>(json_dump(*value));
  if (text() != *dumped) text = [dumped = std::move(dumped)] { return *dumped; };
  auto held = std::make_shared<const DocumentText>(std::move(text));
  std::shared_ptr<const Json> released;
  {
    const auto docs = store.docs.lock();
    StoredDoc& stored = (*docs)[index_of(doc)];
    // Writers take turns, so it is still the value dumped.
    released = std::exchange(stored.value, nullptr);
    stored.text = std::move(held);
  }
}

void store_put(Store& store, Doc doc, std::string_view key, Json value) {
  const std::lock_guard turn(store.writers[index_of(doc)]);
  // Only the other members are copied: the one replaced may be most of the document (the
  // schedule's events), and those who wait for this document's turn should not wait for its copy.
  const std::shared_ptr<const Json> before = store_view(store, doc);
  Json document = Json::object();
  if (before->is_object()) {
    for (const auto& [name, member] : before->items()) {
      if (name != key) document[name] = member;
    }
  }
  document[std::string(key)] = std::move(value);
  put_value(store, doc, std::move(document));
}

void store_edit(Store& store, Doc doc, const std::function<void(Json&)>& change) {
  const std::lock_guard turn(store.writers[index_of(doc)]);
  Json value = store_get(store, doc);
  change(value);
  put_value(store, doc, std::move(value));
}

void store_append_callarchive(Store& store, std::vector<Json> items) {
  if (items.empty()) return;
  store_edit(store, Doc::callarchive, [&](Json& archive) {
    std::move(items.begin(), items.end(), std::back_inserter(ensure_array(archive, "items")));
    // At its bound the oldest calls give way, so that a call can always be finished, and so
    // that callers who ring again and again cannot grow it for ever.
    store_make_room(store, Doc::callarchive, archive, "items", /*always=*/true);
  });
}

void store_mark_all_dirty(Store& store) {
  const auto docs = store.docs.lock();
  for (StoredDoc& stored : *docs) stored.dirty = true;
}

bool store_restored(const Store& store) { return store.restored; }

void store_flush_loop(Store& store, const std::stop_token& stop) {
  while (sleep_unless_stopped(stop, kFlushPeriod)) {
    run_logging_exceptions("store flush", [&] { store_flush(store); });
  }
}

fs::path corrupt_copy_path(const fs::path& file) {
  return fs::path(file).replace_extension(format_local(unix_now(), "corrupt-%Y%m%d%H%M%S"));
}

std::string document_file_name(Doc doc) { return fmt::format("{}.json", kDocNames[doc]); }

namespace {

/// People hear of the first document that cannot be saved and of the moment all are saved again,
/// not of every retry.
void report_saving(Store& store, DocFiles& known, Doc doc, const Result<>& written) {
  if (known.failing == !written) return;
  known.failing = !written;
  const auto failing = store.files.failing.lock();
  *failing = written ? *failing - 1 : *failing + 1;
  if (!store.on_saving) return;
  if (!written && *failing == 1) store.on_saving(doc, &written.error());
  if (written && *failing == 0) store.on_saving(doc, nullptr);
}

Result<> flush_document(Store& store, DocFiles& known, Doc doc) {
  const StoredDoc taken = take_if_dirty(store, doc);
  if (!taken.value && !taken.text) return {};
  const std::string text = taken.value ? json_dump(*taken.value) : (*taken.text)();
  auto written = write_document(store, known, doc, text);
  if (!written) {
    log_error("store write {}: {}", kDocNames[doc], written.error());
    (*store.docs.lock())[index_of(doc)].dirty = true;
  }
  report_saving(store, known, doc, written);
  return written;
}

/// Gives the first failure, having tried every document.
Result<> flush_each(const std::function<Result<>(Doc)>& flush) {
  Result<> outcome;
  for (const Doc doc : kDocNames.values()) {
    if (auto written = flush(doc); !written && outcome) outcome = std::move(written);
  }
  return outcome;
}

}  // namespace

AllDocFiles::AllDocFiles(Store& store) {
  locked_.reserve(kDocCount);
  for (const Doc doc : kDocNames.values()) locked_.push_back(store.files[doc].lock());
}

Result<> flush_documents(Store& store, const AllDocFiles& files) {
  if (store.restored) return {};
  return flush_each([&](Doc doc) { return flush_document(store, files[doc], doc); });
}

// One document at a time, so that a document written at once, for a request or by the tick, waits
// at most for an earlier write of itself.
Result<> store_flush(Store& store) {
  return flush_each([&](Doc doc) { return store_flush_now(store, doc); });
}

Result<> store_flush_now(Store& store, Doc doc) {
  const auto known = store.files[doc].lock();
  if (store.restored) return {};
  return flush_document(store, *known, doc);
}

Result<> write_document(const Store& store, DocFiles& known, Doc doc, std::string_view text) {
  const fs::path path = main_path(store, doc);
  const fs::path temporary = fs::path(path) += ".tmp";
  if (auto written = write_file(temporary, text); !written) return written;
  if (known.main_unsaved_damage && path_exists(path)) {
    if (auto kept = move_over(path, corrupt_copy_path(path)); !kept) return kept;
  }
  if (known.main_ok) {
    const fs::path bak = bak_path(store, doc);
    if (known.bak_unsaved_damage && path_exists(bak)) {
      known.bak_unsaved_damage = !move_over(bak, corrupt_copy_path(bak));
    }
    // Without a copy aside, the damaged ".bak" is kept rather than the previous version. It is
    // replaced, never written into, so that a crash here leaves the last whole copy in place.
    if (!known.bak_unsaved_damage) copy_replacing(path, bak);
  }
  if (auto moved = move_over(temporary, path); !moved) return moved;
  known.main_ok = true;
  known.main_unsaved_damage = false;
  return {};
}

}  // namespace solvane
