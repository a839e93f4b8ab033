/*
 * Keeps each playlist as its own JSON text inside a picture of the whole document. Readers share
 * the current picture, which is not altered once it is shown. A writer holds writing_, copies the
 * picture, changes the copy and passes it to put, which gives the store a function that makes the
 * text and then shows the copy to readers. The store's version number tells whether a picture
 * still matches the document; if not, current reads it anew. The size functions must count just
 * what the appending ones write, as both the reserved memory and the size limits depend on them.
 */
#include "library/playlist_store.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/system.h"

namespace solvane {
namespace {

constexpr std::size_t kShortestIdBytes = 4;
constexpr std::size_t kLongestIdBytes = 40;
constexpr std::size_t kLongestName = 120;
constexpr std::size_t kMostItems = 5000;
constexpr std::string_view kDefaultColor = "#4f8fff";
/// What an item keeps of its texts, as the rundown does: no real track id comes near 200
/// characters, a category is a library category's name, and a note as long as a path can be.
constexpr std::size_t kLongestTrackId = 200;
constexpr std::size_t kLongestCategory = 80;
constexpr std::size_t kLongestText = 4096;

using Record = PlaylistsPicture::Record;

/// A text cut to `longest` characters; anything else is null, since only a text names anything.
Json bounded_text(const Json& value, std::size_t longest) {
  const auto text = as_text(value);
  return text ? Json(first_chars(*text, longest)) : Json(nullptr);
}

// Only these four members are kept, whatever else was sent. An unknown type, such as "jingle",
// becomes "track".
Json playlist_item(const Json& sent) {
  const std::string type = text_at(sent, "type");
  const bool is_known = type == "stop" || type == "note" || type == "category";
  return {{"type", is_known ? type : "track"},
          {"trackId", bounded_text(member(sent, "trackId"), kLongestTrackId)},
          {"category", bounded_text(member(sent, "category"), kLongestCategory)},
          {"text", bounded_text(member(sent, "text"), kLongestText)}};
}

// Quotes the text for real, since escapes make it longer: the three characters a"b take six bytes
// with their quotes and backslash.
std::size_t text_size(std::string_view text) {
  std::string quoted;
  json_append_text(quoted, text);
  return quoted.size();
}

/// Separated by commas.
std::size_t list_size(std::size_t count, std::size_t bytes) {
  // Two brackets and a comma between neighbours: three entries of 10 bytes each give 2 + 30 + 2 =
  // 34. The test keeps an empty list from taking one from an unsigned zero.
  return 2 + bytes + (count > 0 ? count - 1 : 0);
}

std::size_t recycle_size(const PlaylistsPicture& picture) {
  std::size_t bytes = 0;
  for (const Record& record : picture.recycle) bytes += record->size();
  return list_size(picture.recycle.size(), bytes);
}

void append_recycle(std::string& text, const PlaylistsPicture& picture) {
  text += '[';
  bool first = true;
  for (const Record& record : picture.recycle) {
    // The flag is true for the first record alone, so a comma stands before each of the others.
    if (!std::exchange(first, false)) text += ',';
    text += *record;
  }
  text += ']';
}

/// The document's members in their sorted order, the two that the picture holds among the rest.
Json skeleton_of(const PlaylistsPicture& picture) {
  Json skeleton = picture.rest ? *picture.rest : Json::object();
  // The null only holds the key's place; the callers put the real items there. It also covers an
  // "items" of another type that picture_of left in the rest.
  skeleton["items"] = nullptr;
  if (picture.keeps_removed) skeleton["recycle"] = nullptr;
  return skeleton;
}

std::shared_ptr<PlaylistsPicture> picture_of(const Json& document) {
  auto picture = std::make_shared<PlaylistsPicture>();
  Json rest = Json::object();
  // Stays false unless the document has a "recycle" array. Without one, remove drops playlists for
  // good.
  picture->keeps_removed = false;
  for (const auto& [key, value] : members(document)) {
    if (key == "items" && value.is_object()) {
      for (const auto& [id, record] : members(value)) {
        picture->items.emplace(id, std::make_shared<const std::string>(json_dump(record)));
      }
    } else if (key == "recycle" && value.is_array()) {
      // A "recycle" that is no array goes to the rest and is written back unchanged, which is why
      // the writing and sizing code also asks for keeps_removed.
      picture->keeps_removed = true;
      for (const Json& record : elements(value)) {
        picture->recycle.push_back(std::make_shared<const std::string>(json_dump(record)));
      }
    } else {
      rest[key] = value;
    }
  }
  picture->rest = std::make_shared<const Json>(std::move(rest));
  return picture;
}

}  // namespace

std::string PlaylistsPicture::items_text() const {
  std::string text;
  text.reserve(items_size());
  append_items(text);
  return text;
}

void PlaylistsPicture::append_items(std::string& text) const {
  text += '{';
  bool first = true;
  for (const auto& [id, record] : items) {
    if (!std::exchange(first, false)) text += ',';
    json_append_text(text, id);
    text += ':';
    text += *record;
  }
  text += '}';
}

std::size_t PlaylistsPicture::items_size() const {
  std::size_t bytes = 0;
  // The 1 is the colon between id and record.
  for (const auto& [id, record] : items) bytes += text_size(id) + 1 + record->size();
  return list_size(items.size(), bytes);
}

std::string PlaylistsPicture::document_text() const {
  std::string text;
  text.reserve(document_size());
  text += '{';
  const Json skeleton = skeleton_of(*this);
  for (const auto& [key, value] : members(skeleton)) {
    // A size of 1 means that only the opening brace is there, so the first member gets no comma.
    if (text.size() > 1) text += ',';
    json_append_text(text, key);
    text += ':';
    if (key == "items") {
      append_items(text);
    } else if (key == "recycle" && keeps_removed) {
      append_recycle(text, *this);
    } else {
      json_dump_append(text, value);
    }
  }
  text += '}';
  return text;
}

// Goes through the same members as document_text without building the text. With no playlists and
// nothing else that is {"items":{}}: 7 for the key, 1 for the colon and 2 for the braces, then 2
// more from list_size, 12 in all.
std::size_t PlaylistsPicture::document_size() const {
  std::size_t bytes = 0;
  std::size_t count = 0;
  const Json skeleton = skeleton_of(*this);
  for (const auto& [key, value] : members(skeleton)) {
    ++count;
    bytes += text_size(key) + 1;
    if (key == "items") {
      bytes += items_size();
    } else if (key == "recycle" && keeps_removed) {
      bytes += recycle_size(*this);
    } else {
      bytes += json_dump_size(value).value_or(0);
    }
  }
  return list_size(count, bytes);
}

std::shared_ptr<const PlaylistsPicture> Playlists::now() {
  const auto held = picture_.copy();
  // The usual case needs no turn, so readers do not wait for a writer. Only a stale picture sends
  // them to writing_, where current looks again, since another thread may have renewed it by then.
  if (held && held->version == store_version(store_, Doc::playlists)) return held;
  const std::lock_guard turn(writing_);
  return current();
}

// To be called with writing_ held, so that two threads do not read the document at once and no
// change is built on an outdated picture.
std::shared_ptr<const PlaylistsPicture> Playlists::current() {
  auto held = picture_.copy();
  // Read before the document, so that a replacement in between is seen as one next time.
  const std::uint64_t version = store_version(store_, Doc::playlists);
  if (held && held->version == version) return held;
  auto document = store_view(store_, Doc::playlists);
  auto read = picture_of(*document);
  read->version = version;
  // Lets go of the tree before the store is asked to hold the text instead, as this view would
  // keep it in memory.
  document.reset();
  // Its tree of values would take ten times its text.
  store_hold_as_text(store_, Doc::playlists, [read] { return read->document_text(); });
  return_free_memory();
  held = read;
  *picture_.lock() = held;
  return held;
}

// To be called with writing_ held. Between the store's new version and the new picture, a reader
// finds its versions unequal and waits in now for that lock.
void Playlists::put(std::shared_ptr<PlaylistsPicture> next) {
  std::shared_ptr<const PlaylistsPicture> shown = next;
  next->version =
      store_put_text(store_, Doc::playlists, [shown] { return shown->document_text(); });
  // The old one may be large, and goes outside the lock.
  std::exchange(*picture_.lock(), shown);
}

Json Playlists::save(const Json& sent, UnixMs now) {
  std::string id = text_at(sent, "id");
  // A missing id counts as too short, so it makes a new playlist; a usable one replaces the
  // playlist that has it.
  if (id.size() < kShortestIdBytes || id.size() > kLongestIdBytes) id = uuid_v4();
  Json playlist{{"id", id},
                {"name", first_chars(text_at(sent, "name", "Playlist"), kLongestName)},
                {"color", text_at(sent, "color", kDefaultColor)},
                {"updated", now}};
  Json::array_t& items = ensure_array(playlist, "items");
  for (const Json& item : elements(member(sent, "items"))) {
    // Further items are left out without an error.
    if (items.size() == kMostItems) break;
    items.push_back(playlist_item(item));
  }
  // Made before the turn is taken, so that other writers do not wait for it.
  auto record = std::make_shared<const std::string>(json_dump(playlist));

  const std::lock_guard turn(writing_);
  const auto before = current();
  // Copies the pointers to the records, not their texts; the unchanged playlists are shared with
  // the old picture.
  auto next = std::make_shared<PlaylistsPicture>(*before);
  next->items.insert_or_assign(id, std::move(record));
  // Stands before put, so that if it throws, neither the store nor the shown picture has changed.
  store_check_size(Doc::playlists, next->document_size(), before->document_size());
  put(std::move(next));
  return playlist;
}

void Playlists::remove(const std::string& id, UnixMs now) {
  const std::lock_guard turn(writing_);
  const auto before = current();
  const auto found = before->items.find(id);
  // Removing an unknown playlist writes nothing.
  if (found == before->items.end()) return;
  auto next = std::make_shared<PlaylistsPicture>(*before);
  next->items.erase(id);
  if (next->keeps_removed) {
    Json removed = json_parse(*found->second).value_or(Json());
    if (removed.is_object()) removed["removedAt"] = now;
    // Appended at the end, so the oldest removed ones are at the front, where the dropping below
    // starts.
    next->recycle.push_back(std::make_shared<const std::string>(json_dump(removed)));
    // A request at the bound makes room by dropping the oldest removed ones, down to the bound or
    // to the size before, so that a document at its bound can still be emptied.
    const std::size_t room = std::max(stored_bytes_bound(Doc::playlists), before->document_size());
    std::size_t bytes = next->document_size();
    std::size_t dropped = 0;
    // Outside a request nothing is dropped. Each step takes off a record and its comma: with 1050
    // bytes, room for 1000 and records of 30 and 40, it goes to 1019 and then 978, so two are
    // dropped. The one just removed can go too if the older ones do not suffice.
    while (RequestWrites::active() && bytes > room && dropped < next->recycle.size()) {
      bytes -= std::min(bytes, next->recycle[dropped]->size() + 1);
      ++dropped;
    }
    next->recycle.erase(next->recycle.begin(),
                        next->recycle.begin() + static_cast<std::ptrdiff_t>(dropped));
  }
  put(std::move(next));
}

// Parses the text anew on each call, so the value belongs to the caller. An unknown id gives null.
Json Playlists::by_id(std::string_view id) {
  const auto picture = now();
  const auto found = picture->items.find(id);
  if (found == picture->items.end()) return nullptr;
  return json_parse(*found->second).value_or(Json());
}

// Lets one thread send at a time. Calls that come meanwhile return at once and are answered
// together: three during one send lead to a single further send, with the picture as it is by
// then.
void Playlists::publish(const std::function<void(const PlaylistsPicture&)>& send) {
  {
    const auto publishing = publishing_.lock();
    if (publishing->sending) {
      publishing->again = true;
      return;
    }
    publishing->sending = true;
  }
  for (;;) {
    // The callback runs without the lock. If it throws, the state is reset, as otherwise sending
    // would stay set and later calls would return without sending.
    try {
      send(*now());
    } catch (...) {
      *publishing_.lock() = {};
      throw;
    }
    const auto publishing = publishing_.lock();
    // Checked under the same lock that clears sending, so a call cannot slip in between and go
    // unanswered.
    if (!std::exchange(publishing->again, false)) {
      publishing->sending = false;
      return;
    }
  }
}

}  // namespace solvane
