/*
 * Rebuilds contributor lines into their stored form and keeps them in the store's remotes
 * document. remote_normalize replaces or bounds unusable values instead of refusing the line;
 * remote_store_line takes a line in that form, picks its slot and writes it, all inside one store
 * edit. remote_find and remote_default_stream_key only read, through a view of the store. A slot
 * of zero means that none is chosen yet.
 */
#include "remote/remote_document.h"

#include <algorithm>
#include <utility>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "remote/remote_lines.h"
#include "store/store.h"

namespace solvane {

namespace {

bool kept_id(std::string_view id) {
  return id.size() >= 4 && id.size() <= 40 && std::ranges::all_of(id, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-';
         });
}

// Drops each refused character rather than the whole text, and stops growing at 64: "my key/1"
// becomes "mykey1". A text of refused characters alone gives an empty key, which both callers
// replace by a default.
std::string key_chars(std::string_view text) {
  std::string key;
  for (char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (kept && key.size() < 64) key += c;
  }
  return key;
}

std::int64_t positive_slot(const Json& line) {
  return std::max<std::int64_t>(as_int(member(line, "slot")).value_or(0), 0);
}

}  // namespace

Json remote_normalize(const Json& given, std::string_view default_key) {
  const Json& r = given.is_object() ? given : Json::object();
  const std::string kind_text = text_at(r, "kind");
  const std::string kind = kind_text == "url" || kind_text == "rtmp" ? kind_text : "srt";
  std::string id = text_at(r, "id");
  if (!kept_id(id)) id = uuid_v4();
  const auto name = as_text(member(r, "name"));
  const auto port = as_int(member(r, "port"));
  const auto latency = as_int(member(r, "latencyMs"));
  const auto url = as_text(member(r, "url"));
  std::string key = key_chars(as_text(member(r, "streamKey")).value_or(""));
  if (key.empty()) key = default_key;
  const Json& auto_start = member(r, "autoStart");
  // Numbers out of range move to the nearest bound, so port 80 is stored as 1024; the defaults,
  // 1935 for RTMP and 9000 otherwise, serve only a port that does not read as a number.
  return {
      {"id", id},
      {"name", name ? first_chars(*name, 40) : std::string("Remote")},
      {"kind", kind},
      {"port",
       port ? std::clamp<std::int64_t>(*port, 1024, 65535) : (kind == "rtmp" ? 1935 : 9000)},
      {"latencyMs", latency ? std::clamp<std::int64_t>(*latency, 50, 8000) : 800},
      {"url", url ? first_chars(*url, 500) : std::string()},
      {"streamKey", key},
      {"autoStart", auto_start.is_boolean() && auto_start.get<bool>()},
      {"slot", positive_slot(r)},
  };
}

std::string remote_default_stream_key(const Store& store) {
  std::string key = key_chars(text_at(*store_view(store, Doc::settings), "remoteStreamKey"));
  return key.empty() ? std::string(kDefaultStreamKey) : key;
}

std::pair<Json, bool> remote_store_line(Store& store, Json line,
                                        const std::function<void(const Json&)>& on_new) {
  bool is_new = true;
  store_edit(store, Doc::remotes, [&](Json& doc) {
    if (!doc.is_object()) doc = Json::object();
    Json& items = doc["items"];
    if (!items.is_array()) items = Json::array();
    const std::string id = text_at(line, "id");
    Json* stored = nullptr;
    std::int64_t highest = 0;
    for (Json& item : items) {
      if (stored == nullptr && text_at(item, "id") == id) stored = &item;
      // The scan goes on after the match, since the highest slot must come from the whole list:
      // with slots 1 and 3 taken, a new line gets 4, not 2.
      highest = std::max(highest, positive_slot(item));
    }
    if (positive_slot(line) == 0) {
      // An existing line keeps the slot that its strip's input follows.
      const std::int64_t kept = stored != nullptr ? positive_slot(*stored) : 0;
      line["slot"] = kept > 0 ? kept : highest + 1;
    }
    is_new = stored == nullptr;
    if (stored != nullptr) {
      *stored = line;
      return;
    }
    items.push_back(line);
    if (!on_new) return;
    store_check_bound(store, Doc::remotes, doc);
    on_new(line);
  });
  return {std::move(line), is_new};
}

std::optional<Json> remote_find(const Store& store, std::string_view id) {
  const auto remotes = store_view(store, Doc::remotes);
  for (const Json& line : elements(member(*remotes, "items"))) {
    // Returns a copy, which stays valid after the view is released.
    if (text_at(line, "id") == id) return line;
  }
  return std::nullopt;
}

}  // namespace solvane
