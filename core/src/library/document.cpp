#include "library/document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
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

enum class Form { stored, screen };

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
  if (value) field = std::move(*value);
  return value.has_value();
}

bool read(const Json& value, std::string& field) { return assign(as_text(value), field); }
bool read(const Json& value, bool& field) { return assign(as_bool(value), field); }
bool read(const Json& value, double& field) { return assign(as_number(value), field); }
bool read(const Json& value, std::uint64_t& field) { return assign(as_uint(value), field); }

template <std::integral Int>
bool read(const Json& value, Int& field) {
  const auto number = as_int(value);
  if (!number || !std::in_range<Int>(*number)) return false;
  field = static_cast<Int>(*number);
  return true;
}

bool read(const Json& value, TrackKind& field) {
  const auto name = as_text(value);
  if (name) field = kTrackKindNames.parse(*name).value_or(TrackKind::other);
  return name.has_value();
}

template <class T>
bool read(const Json& value, std::optional<T>& field) {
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
    if (document.contains(key) && member(document, key).type() != type) {
      return fail("\"{}\" has the wrong type", key);
    }
  }
  return {};
}

// Writing.

Json written(const auto& field) { return field; }
Json written(TrackKind kind) { return kTrackKindNames[kind]; }
template <class T>
Json written(const std::optional<T>& field) {
  return or_null(field);
}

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

// Writing the listing as text straight away, for a large library, where a tree of JSON values
// would cost an allocation for every field.

void append_text(std::string& out, std::string_view text) {
  std::string lossy;
  if (!is_valid_utf8(text)) text = lossy = utf8_lossy(text);
  out += '"';
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
  }
  out.append(text.substr(plain));
  out += '"';
}

void append_number(std::string& out, auto value) {
  std::array<char, 32> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  out.append(digits.data(), written.ptr);
}

void append_value(std::string& out, const std::string& value) { append_text(out, value); }
void append_value(std::string& out, TrackKind kind) { append_text(out, kTrackKindNames[kind]); }
void append_value(std::string& out, bool value) { out += value ? "true" : "false"; }
void append_value(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_number(out, value);
}
void append_value(std::string& out, std::integral auto value) { append_number(out, value); }
template <class T>
void append_value(std::string& out, const std::optional<T>& value) {
  if (value) {
    append_value(out, *value);
  } else {
    out += "null";
  }
}

void append_track_text(std::string& out, const Track& track) {
  out += "{\"file\":";
  append_text(out, to_text(to_path(track.path).filename()));
  for_each_field(
      track,
      [&out](std::string_view key, const auto& field) {
        out += ",\"";
        out += key;
        out += "\":";
        append_value(out, field);
      },
      Form::screen);
  out += '}';
}

Json listing_without_tracks(const LibraryPicture& picture) {
  Json listing{{"folders", write_folders(picture.folders)}, {"kinds", kTrackKindNames.names}};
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
    if (!folder) return fail("folder {}: {}", db.folders.size() + 1, folder.error());
    db.folders.push_back(std::move(*folder));
  }
  for (const auto& [id, value] : members(member(document, "tracks"))) {
    auto track = read_record<Track>(value);
    if (!track) return fail("track {}: {}", id, track.error());
    track->id = id;
    if (const auto bytes = as_text(member(value, kPathBytesKey))) {
      assign(base64_decode(*bytes), track->path);
    }
    db.tracks.put(std::move(*track));
  }
  for (const auto& [name, value] : members(member(document, "categories"))) {
    auto category = read_record<Category>(value);
    if (!category) return fail("category {}: {}", name, category.error());
    category->name = name;
    db.categories[name] = std::move(*category);
  }
  for (const auto& [prefix, value] : members(member(document, "counters"))) {
    if (!read(value, db.counters[prefix])) return fail("counter {} has the wrong type", prefix);
  }
  return db;
}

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

Json track_to_json(const Track& track) {
  Json form = write_record(track, Form::screen);
  form["file"] = utf8_lossy(to_text(to_path(track.path).filename()));
  return form;
}

std::string library_listing_text(const LibraryPicture& picture) {
  std::string text = json_dump(listing_without_tracks(picture));
  // Each track takes a few hundred bytes.
  text.reserve(text.size() + picture.tracks.size() * 400);
  text.pop_back();
  text += R"(,"tracks":[)";
  bool first = true;
  for (const TrackRef& track : picture.tracks) {
    if (track->detached) continue;
    if (!std::exchange(first, false)) text += ',';
    append_track_text(text, *track);
  }
  text += "]}";
  return text;
}

Json library_to_listing(const LibraryPicture& picture) {
  Json listing = listing_without_tracks(picture);
  Json::array_t& tracks = ensure_array(listing, "tracks");
  tracks.reserve(picture.tracks.size());
  for (const TrackRef& track : picture.tracks) {
    if (!track->detached) tracks.push_back(track_to_json(*track));
  }
  return listing;
}

}  // namespace solvane
