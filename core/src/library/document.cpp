/*
 * Converts the library between its form in memory, the stored JSON document and the listing for
 * screens. One list of fields per record type drives reading, writing as a JSON tree and writing
 * as text, so that a key is spelt the same in all of them. Reading checks the types of the four
 * collections, then goes through the records and gives up at the first bad one with a message that
 * names it. The document and the listing can each be written as a tree or directly as text, and a
 * change to one way has to be made in the other too.
 */
#include "library/document.h"

#include <algorithm>
#include <utility>

#include "base/encoding.h"
#include "base/json.h"
#include "base/text.h"
#include "platform/files.h"

namespace solvane {
namespace {

// Each record's keys are listed once, for reading and writing alike, and in sorted order, in which
// an object is quickest to build.

template <class Record, class Kind>
concept Is = std::same_as<std::remove_const_t<Record>, Kind>;

// The stored form holds everything; the screen's form leaves out the path, modification time, size
// and detached flag.
enum class Form { stored, screen };

// Accepts const and mutable tracks alike, so a reader gets fields it can assign and a writer gets
// const ones. A new field belongs in its sorted place: the text writer emits keys in exactly this
// order.
void for_each_field(Is<Track> auto& track, auto&& field, Form form = Form::stored) {
  const bool stored = form == Form::stored;
  field("added", track.added);
  field("album", track.album);
  field("artist", track.artist);
  field("category", track.category);
  field("code", track.code);
  field("cueIn", track.cue_in);
  field("cueOut", track.cue_out);
  if (stored) field("detached", track.detached);
  field("duration", track.duration);
  field("folderId", track.folder_id);
  field("gainDb", track.gain_db);
  field("genre", track.genre);
  field("id", track.id);
  field("intro", track.intro);
  field("kind", track.kind);
  field("lastPlayed", track.last_played);
  field("lufs", track.lufs);
  field("missing", track.missing);
  if (stored) field("mtime", track.mtime);
  if (stored) field("path", track.path);
  field("peak", track.peak);
  field("playable", track.playable);
  field("plays", track.plays);
  if (stored) field("size", track.size);
  field("title", track.title);
  field("year", track.year);
}

void for_each_field(Is<Folder> auto& folder, auto&& field) {
  field("added", folder.added);
  field("category", folder.category);
  field("id", folder.id);
  field("kind", folder.kind);
  field("name", folder.name);
  field("path", folder.path);
}

void for_each_field(Is<Category> auto& category, auto&& field) {
  field("color", category.color);
  field("kind", category.kind);
  field("name", category.name);
  field("order", category.order);
  field("prefix", category.prefix);
}

/// JSON cannot hold a path that is not valid UTF-8, and without its exact bytes the file would not
/// play after a restart. Such a track has them under this key as well, in base64.
constexpr std::string_view kPathBytesKey = "pathBytes";

// Reading. Each of these gives false for a value of the wrong type.

template <class T>
bool assign(std::optional<T> value, T& field) {
  // On failure the field keeps what it had, which for a fresh record is its default.
  if (value) field = std::move(*value);
  return value.has_value();
}

bool read(const Json& value, std::string& field) { return assign(as_text(value), field); }
// A bool also satisfies the integral template below, but a plain function wins over a template
// when both fit equally well. The same rule sends 64-bit unsigned fields through `as_uint`.
bool read(const Json& value, bool& field) { return assign(as_bool(value), field); }
bool read(const Json& value, double& field) { return assign(as_number(value), field); }
bool read(const Json& value, std::uint64_t& field) { return assign(as_uint(value), field); }

template <std::integral Int>
bool read(const Json& value, Int& field) {
  const auto number = as_int(value);
  // A number outside the field's range is refused, not wrapped: 3000000000 does not fit a 32-bit
  // signed field, nor does -1 fit an unsigned one.
  if (!number || !std::in_range<Int>(*number)) return false;
  field = static_cast<Int>(*number);
  return true;
}

bool read(const Json& value, TrackKind& field) {
  const auto name = as_text(value);
  // A kind whose name is not known becomes "other" and does not fail the load; only a value that
  // is not text does.
  if (name) field = kTrackKindNames.parse(*name).value_or(TrackKind::other);
  return name.has_value();
}

template <class T>
bool read(const Json& value, std::optional<T>& field) {
  // Null is accepted and leaves the field untouched, so it stays empty in a new record. Any other
  // value is read into a freshly made one, which remains set even if reading fails; the caller
  // then throws the whole record away.
  return value.is_null() || read(value, field.emplace());
}

template <class Record>
Result<Record> read_record(const Json& value) {
  if (!value.is_object()) return fail("it is no object");
  // A record that names no kind must not pass for music, which the Auto-DJ would play.
  Record record{.kind = TrackKind::other};
  const Json::object_t& all = members(value);
  std::string_view wrong;
  for_each_field(record, [&](std::string_view key, auto& field) {
    const auto found = all.find(key);
    // A key that is absent leaves the default, and keys that are not in the list are ignored.
    // Reading goes on after a failure, so with several bad fields the last in sorted order is the
    // one reported.
    if (found != all.end() && !read(found->second, field)) wrong = key;
  });
  if (!wrong.empty()) return fail("\"{}\" has the wrong type", wrong);
  return record;
}

Result<> check_collections(const Json& document) {
  using Type = Json::value_t;
  for (const auto& [key, type] :
       {std::pair("folders", Type::array), std::pair("tracks", Type::object),
        std::pair("categories", Type::object), std::pair("counters", Type::object)}) {
    // An absent collection passes, but one that is present must have the right type, and null does
    // not count as absent.
    if (document.contains(key) && member(document, key).type() != type) {
      return fail("\"{}\" has the wrong type", key);
    }
  }
  return {};
}

// Writing.

Json written(const auto& field) { return field; }
// Kinds are stored by name, so their numeric values do not matter to a stored document.
Json written(TrackKind kind) { return kTrackKindNames[kind]; }
template <class T>
Json written(const std::optional<T>& field) {
  return or_null(field);
}

// The form is passed on only when given. Folders and categories have no forms, and a track without
// one is written in its stored form.
Json write_record(const auto& record, auto... form) {
  Json::object_t object;
  const auto append = [&](const char* key, const auto& field) {
    object.emplace_hint(object.end(), key, written(field));
  };
  for_each_field(record, append, form...);
  return object;
}

Json write_folders(const std::vector<Folder>& folders) {
  Json list = Json::array();
  for (const Folder& folder : folders) list.push_back(write_record(folder));
  return list;
}

// The document and the listing are written as text straight away, in the form of `json_dump`, for
// a large library, where a tree of JSON values would cost an allocation for every field.

void append_value(std::string& out, const std::string& value) { json_append_text(out, value); }
void append_value(std::string& out, TrackKind kind) {
  json_append_text(out, kTrackKindNames[kind]);
}
void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_value(std::string& out, double value) { json_append_number(out, value); }
void append_value(std::string& out, UnixMs value) { json_append_number(out, value); }
void append_value(std::string& out, std::uint64_t value) { json_append_number(out, value); }
template <class T>
void append_value(std::string& out, const std::optional<T>& value) {
  if (value) {
    append_value(out, *value);
  } else {
    out += "null";
  }
}

/// The screen's form begins with the file's name; the stored form has "pathBytes" where needed.
void append_track(std::string& out, const Track& track, Form form) {
  out += '{';
  bool first = true;
  const auto append_key = [&](std::string_view key) {
    // True only for the first key, so that a comma goes before each later one.
    if (!std::exchange(first, false)) out += ',';
    out += '"';
    // Written without escaping, which holds only while the keys are plain names.
    out += key;
    out += "\":";
  };
  if (form == Form::screen) {
    // The path itself is withheld from screens, so the bare file name is taken from it here.
    append_key("file");
    const std::string name = to_text(to_path(track.path).filename());
    json_append_text(out, is_valid_utf8(name) ? name : utf8_lossy(name));
  }
  for_each_field(
      track,
      [&](std::string_view key, const auto& field) {
        append_key(key);
        append_value(out, field);
        // In sorted order it comes right after "path".
        if (form == Form::stored && key == "path" && !is_valid_utf8(track.path)) {
          append_key(kPathBytesKey);
          json_append_text(out, base64_encode(track.path));
        }
      },
      form);
  out += '}';
}

Json listing_without_tracks(const LibraryPicture& picture) {
  Json listing{{"folders", write_folders(picture.folders)}, {"kinds", kTrackKindNames.names}};
  // Copied out to be sorted by the operator's order; the sort is stable, so categories with equal
  // order keep the sequence they have in the picture.
  std::vector<Category> by_order;
  for (const auto& [name, category] : picture.categories) by_order.push_back(category);
  std::ranges::stable_sort(by_order, {}, &Category::order);
  Json::array_t& categories = ensure_array(listing, "categories");
  for (const Category& category : by_order) categories.push_back(write_record(category));
  return listing;
}

}  // namespace

Result<LibDb> library_from_document(const Json& document) {
  if (const auto shape = check_collections(document); !shape) return Failure(shape.error());
  LibDb db;
  for (const Json& value : elements(member(document, "folders"))) {
    auto folder = read_record<Folder>(value);
    // Every folder before this one was added, so the size plus one is its position counted from 1:
    // with two read, the message says "folder 3".
    if (!folder) return fail("folder {}: {}", db.folders.size() + 1, folder.error());
    db.folders.push_back(std::move(*folder));
  }
  for (const auto& [id, value] : members(member(document, "tracks"))) {
    auto track = read_record<Track>(value);
    if (!track) return fail("track {}: {}", id, track.error());
    // The key in the collection decides the id, whatever the record itself says.
    track->id = id;
    if (const auto bytes = as_text(member(value, kPathBytesKey))) {
      // The exact bytes replace the text path read before. If they cannot be decoded, that text
      // path stays.
      assign(base64_decode(*bytes), track->path);
    }
    db.tracks.put(std::move(*track));
  }
  for (const auto& [name, value] : members(member(document, "categories"))) {
    auto category = read_record<Category>(value);
    if (!category) return fail("category {}: {}", name, category.error());
    // As with tracks, the key wins over the name inside the record.
    category->name = name;
    db.categories[name] = std::move(*category);
  }
  for (const auto& [prefix, value] : members(member(document, "counters"))) {
    // Failing here drops everything read so far: a document is loaded whole or not at all.
    if (!read(value, db.counters[prefix])) return fail("counter {} has the wrong type", prefix);
  }
  return db;
}

// The document as a tree. Paths that are not valid UTF-8 get their bytes added here, as
// `append_track` does for the text.
Json library_to_document(const LibraryPicture& picture) {
  Json document{{"folders", write_folders(picture.folders)}, {"counters", picture.counters}};
  Json& tracks = ensure_object(document, "tracks");
  for (const TrackRef& track : picture.tracks) {
    Json& record = tracks[track->id] = write_record(*track);
    if (!is_valid_utf8(track->path)) record[kPathBytesKey] = base64_encode(track->path);
  }
  Json& categories = ensure_object(document, "categories");
  for (const auto& [name, category] : picture.categories) categories[name] = write_record(category);
  return document;
}

std::string library_document_text(const LibraryPicture& picture) {
  Json rest{{"folders", write_folders(picture.folders)}, {"counters", picture.counters}};
  Json& categories = ensure_object(rest, "categories");
  for (const auto& [name, category] : picture.categories) categories[name] = write_record(category);
  // "tracks" is the last key in sorted order: the rest is written as a tree and the tracks,
  // by far the largest part, are appended as text in the order of their ids.
  std::string text = json_dump(rest);
  std::vector<const Track*> tracks;
  tracks.reserve(picture.tracks.size());
  for (const TrackRef& track : picture.tracks) tracks.push_back(track.get());
  // Sorts pointers, so the tracks themselves are neither moved nor copied.
  std::ranges::sort(tracks, {}, &Track::id);
  // Each track takes a few hundred bytes.
  text.reserve(text.size() + tracks.size() * 500);
  // Takes off the closing brace of the dumped object so that one more member can follow. The
  // object has three keys by now, so the comma that comes next is right even for an empty library.
  text.pop_back();
  text += R"(,"tracks":{)";
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    if (i > 0) text += ',';
    json_append_text(text, tracks[i]->id);
    text += ':';
    append_track(text, *tracks[i], Form::stored);
  }
  // Closes the tracks and then the document, making up for the brace removed above.
  text += "}}";
  return text;
}

// The tree counterpart of the screen form in `append_track`, with the same keys. Here "file" is
// added last and finds its place by key, while the text puts it first.
Json track_to_json(const Track& track) {
  Json form = write_record(track, Form::screen);
  form["file"] = utf8_lossy(to_text(to_path(track.path).filename()));
  return form;
}

std::string library_listing_text(const LibraryPicture& picture) {
  std::string text = json_dump(listing_without_tracks(picture));
  // Each track takes a few hundred bytes.
  text.reserve(text.size() + picture.tracks.size() * 400);
  // Reopens the object as the document's text does. "tracks" again sorts last, after "categories",
  // "folders" and "kinds", but here it is an array in the picture's own order and not sorted by
  // id.
  text.pop_back();
  text += R"(,"tracks":[)";
  bool first = true;
  for (const TrackRef& track : picture.tracks) {
    // Detached tracks stay in the stored document but are not shown.
    if (track->detached) continue;
    // A flag and not the index decides on the comma, since the first tracks may have been skipped.
    if (!std::exchange(first, false)) text += ',';
    append_track(text, *track, Form::screen);
  }
  text += "]}";
  return text;
}

Json library_to_listing(const LibraryPicture& picture) {
  Json listing = listing_without_tracks(picture);
  Json::array_t& tracks = ensure_array(listing, "tracks");
  // An upper bound, as detached tracks are left out below.
  tracks.reserve(picture.tracks.size());
  for (const TrackRef& track : picture.tracks) {
    if (!track->detached) tracks.push_back(track_to_json(*track));
  }
  return listing;
}

}  // namespace solvane
