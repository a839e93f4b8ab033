/*
 * Keeps the outputs in the `Doc::outputs` document, and their secrets apart from it in the vault,
 * under "out:" and the id. Input goes through `output_normalize`, which builds a complete record
 * with bounds and defaults; `output_save` then stores the record by its id, and the secret after
 * it. Callers get records through `public_view`, which adds whether a secret is kept and a hint of
 * it. Deleting removes the record, stops the output and removes the secret, in that order.
 */
#include "streamer/outputs_document.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/numbers.h"
#include "base/text.h"
#include "store/store.h"
#include "streamer/presets.h"
#include "streamer/streamer.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr std::size_t kShortestId = 4;
constexpr std::size_t kLongestId = 40;
constexpr std::int64_t kDefaultPort = 8000;

/// The first `count` characters of a text; any other value reads as empty.
std::string cut(const Json& object, std::string_view key, std::size_t count) {
  return first_chars(text_at(object, key), count);
}

// The id also names the vault entry and files of the output, hence the narrow alphabet. A refused
// one, such as "ab", is no error: `output_normalize` gives the record a new UUID, whose 36
// characters fit the bounds.
bool valid_id(const Json& id) {
  const auto text = as_text(id);
  return text && text->size() >= kShortestId && text->size() <= kLongestId &&
         std::ranges::all_of(*text, [](char c) { return is_ascii_alphanumeric(c) || c == '-'; });
}

// The order matters: `audio_settings` takes the first codec when the wanted one is not listed, so
// "mp3" for an "rtmp" output becomes "aac". The arrays are static because the span only points at
// them.
std::span<const std::string_view> codecs_of(std::string_view type) {
  static constexpr std::string_view kIcecast[] = {"mp3", "aac", "opus", "vorbis", "flac"};
  static constexpr std::string_view kRecord[] = {"mp3", "aac", "flac", "wav", "opus"};
  static constexpr std::string_view kRtmp[] = {"aac"};
  static constexpr std::string_view kOther[] = {"aac", "mp3", "mp2", "opus"};
  if (type == "icecast") return kIcecast;
  if (type == "record") return kRecord;
  if (type == "rtmp") return kRtmp;
  return kOther;
}

Json audio_settings(const Json& input, std::string_view type) {
  constexpr std::int64_t kRecordKbps = 192;
  constexpr std::int64_t kStreamKbps = 128;
  constexpr std::int64_t kHighRate = 48000;
  constexpr std::int64_t kUsualRate = 44100;
  const auto codecs = codecs_of(type);
  const std::string codec = text_at(input, "codec");
  const bool allowed = std::ranges::find(codecs, codec) != codecs.end();
  // Only two sample rates are stored: 96000 is clamped to 48000 and stays there, while 32000
  // becomes 44100. In the same way 6 channels become 2.
  return {
      {"codec", allowed ? codec : std::string(codecs.front())},
      {"bitrate",
       int_field(input, "bitrate", 32, 320, type == "record" ? kRecordKbps : kStreamKbps)},
      {"sampleRate", int_field(input, "sampleRate", 8000, kHighRate, kUsualRate) == kHighRate
                         ? kHighRate
                         : kUsualRate},
      {"channels", int_field(input, "channels", 1, 2, 2) == 1 ? 1 : 2},
      {"vbr", bool_at(input, "vbr", false)},
  };
}

// Any mode but "image" becomes "card". Both sides may reach 1920, so an upright frame of 1080 by
// 1920 passes unchanged.
Json video_settings(const Json& input) {
  return {
      {"mode", text_at(input, "mode") == "image" ? "image" : "card"},
      {"image", cut(input, "image", 600)},
      {"width", int_field(input, "width", 320, 1920, 1280)},
      {"height", int_field(input, "height", 240, 1920, 720)},
      {"fps", int_field(input, "fps", 1, 30, 15)},
      {"bitrate", int_field(input, "bitrate", 150, 6000, 800)},
      {"showNowPlaying", bool_at(input, "showNowPlaying", true)},
      {"bg", color_field(input, "bg", "#0b0f17")},
      {"accent", color_field(input, "accent", "#ffb020")},
      {"tagline", cut(input, "tagline", 120)},
  };
}

Json record_settings(const Json& input) {
  std::string prefix = cut(input, "prefix", 40);
  // The prefix goes into a file name that FFmpeg also reads as a time format, so '/', '%' and the
  // like are dropped: "My Show 50%" gives "MyShow50". The default comes after this, as nothing may
  // be left.
  std::erase_if(prefix, [](char c) { return !is_ascii_alphanumeric(c) && c != '-' && c != '_'; });
  if (prefix.empty()) prefix = "Solvane";
  return {
      {"folder", cut(input, "folder", 600)},
      {"splitMinutes", int_field(input, "splitMinutes", 5, 1440, 60)},
      {"prefix", std::move(prefix)},
  };
}

/// `empty_value` when the cut text is empty.
std::string cut_or(const Json& input, std::string_view key, std::size_t count,
                   std::string empty_value) {
  std::string text = cut(input, key, count);
  return text.empty() ? std::move(empty_value) : text;
}

Json public_view(const Vault& vault, Json record) {
  const std::string name = "out:" + text_at(record, "id");
  // A hand-edited document may hold an entry that is no object, and setting a member on a number
  // or a text would throw.
  if (!record.is_object()) return record;
  record["secretSet"] = vault_has(vault, name);
  record["secretHint"] = vault_hint(vault, name);
  return record;
}

}  // namespace

// Accepts a number, or a text that holds a whole one. A number out of range goes to the nearest
// bound, so port 70000 becomes 65535; the fallback is for a value that gives no number. `min` must
// not exceed `max`, which `std::clamp` requires.
std::int64_t int_field(const Json& object, std::string_view key, std::int64_t min, std::int64_t max,
                       std::int64_t fallback) {
  const Json& value = member(object, key);
  std::optional<std::int64_t> number;
  if (const auto integer = as_int(value)) {
    number = integer;
  } else if (value.is_number()) {
    number = saturate_cast<std::int64_t>(value.get<double>());
  } else if (const auto text = as_text(value)) {
    number = parse_integer<std::int64_t>(*text);
  }
  return number ? std::clamp(*number, min, max) : fallback;
}

std::string color_field(const Json& object, std::string_view key, std::string_view fallback) {
  constexpr std::size_t kLength = 7;
  // Cut before the check, so "#0b0f17ff" passes without its last two digits, while "#fff" is too
  // short and gives the fallback. The form is strict because the colour is put into FFmpeg's
  // filter text.
  const std::string colour = cut(object, key, kLength);
  const bool valid = colour.size() == kLength && colour.front() == '#' &&
                     std::all_of(colour.begin() + 1, colour.end(), [](char c) {
                       return std::isxdigit(static_cast<unsigned char>(c));
                     });
  return valid ? colour : std::string(fallback);
}

Json output_normalize(const Json& input) {
  const Json presets = output_presets();
  std::string platform = text_at(input, "platform");
  // Must come before the lookup: `presets` is const, and there `[]` requires that the key exists.
  if (!presets.contains(platform)) platform = "rtmp";
  const Json& preset = presets[platform];
  // The type follows from the platform's preset; one in the input is ignored.
  const std::string type = text_at(preset, "type", "rtmp");
  const Json& preset_port = member(preset, "port");
  const Json& preset_mount = member(preset, "mount");
  // Built anew rather than by changing the input, so members not named here do not reach the
  // document.
  return {
      {"id", valid_id(member(input, "id")) ? member(input, "id") : Json(uuid_v4())},
      {"platform", platform},
      {"type", type},
      {"name", cut_or(input, "name", 80, text_at(preset, "label", "Output"))},
      {"enabled", bool_at(input, "enabled", true)},
      {"autoStart", bool_at(input, "autoStart", false)},
      {"source", text_at(input, "source") == "return" ? "return" : "program"},
      {"server", cut(input, "server", 300)},
      {"host", cut(input, "host", 200)},
      {"port", int_field(input, "port", 1, 65535, as_int(preset_port).value_or(kDefaultPort))},
      {"mount", cut_or(input, "mount", 120,
                       preset_mount.is_string() ? preset_mount.get<std::string>() : "/live")},
      {"user", cut_or(input, "user", 80, "source")},
      {"tls", bool_at(input, "tls", false)},
      {"legacy", platform == "shoutcast"},
      {"stationName", cut(input, "stationName", 120)},
      {"description", cut(input, "description", 200)},
      {"genre", cut(input, "genre", 80)},
      {"url", cut(input, "url", 200)},
      {"isPublic", bool_at(input, "isPublic", false)},
      {"srtMode", text_at(input, "srtMode") == "listener" ? "listener" : "caller"},
      {"latencyMs", int_field(input, "latencyMs", 20, 8000, 300)},
      {"streamId", cut(input, "streamId", 200)},
      {"rtp", bool_at(input, "rtp", false)},
      {"audio", audio_settings(member(input, "audio"), type)},
      {"video", video_settings(member(input, "video"))},
      {"record", record_settings(member(input, "record"))},
  };
}

Json outputs_list_public(const Streamer& streamer) {
  Json items = Json::array();
  for (Json item : outputs_items(streamer.links.store)) {
    items.push_back(public_view(streamer.links.vault, std::move(item)));
  }
  return {{"items", std::move(items)}, {"platforms", output_presets()}};
}

Result<Json> output_save(Streamer& streamer, const Json& input,
                         std::optional<std::string_view> secret) {
  Json record = output_normalize(input);
  const std::string id = record["id"].get<std::string>();
  store_edit(streamer.links.store, Doc::outputs, [&](Json& outputs) {
    if (!outputs.is_object()) outputs = Json::object();
    Json::array_t& items = ensure_array(outputs, "items");
    const auto same = std::ranges::find_if(
        items, [&](const Json& item) { return member(item, "id") == record["id"]; });
    // A known output is replaced where it stands, which keeps the list's order. The record is
    // copied, as the view returned below still needs it.
    if (same != items.end()) {
      *same = record;
    } else {
      items.push_back(record);
    }
  });
  // An absent or empty secret leaves the kept one, so an output can be edited without entering it
  // again. The document comes first: if the store throws, the vault is untouched.
  if (secret && !secret->empty()) {
    if (const auto kept = vault_put(streamer.links.vault, "out:" + id, *secret); !kept) {
      return Failure(kept.error());
    }
  }
  return public_view(streamer.links.vault, std::move(record));
}

Result<> output_delete(Streamer& streamer, std::string_view id) {
  // Out of the document first, then stopped: a start in between either no longer finds it or
  // started its child before this stop (see `output_start`).
  store_edit(streamer.links.store, Doc::outputs, [&](Json& outputs) {
    if (!outputs.is_object()) outputs = Json::object();
    if (!member(outputs, "items").is_array()) return;
    std::erase_if(outputs["items"].get_ref<Json::array_t&>(),
                  [&](const Json& item) { return as_text(member(item, "id")) == id; });
  });
  // This and the removal of the secret also run for an id that the document does not hold.
  output_stop(streamer, id);
  return vault_remove(streamer.links.vault, fmt::format("out:{}", id));
}

std::vector<std::string> output_log_lines(const Streamer& streamer, std::string_view id) {
  const auto running = streamer.running.lock();
  const auto entry = running->find(id);
  if (entry == running->end()) return {};
  // Taken while `running` is still locked, so the entry cannot be removed meanwhile; the lines are
  // copied before either lock is released.
  const auto lines = entry->second->recent_lines.lock();
  return {lines->begin(), lines->end()};
}

}  // namespace solvane
