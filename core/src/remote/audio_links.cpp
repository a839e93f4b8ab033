#include "remote/audio_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "automation/automation.h"
#include "base/json.h"
#include "base/text.h"
#include "library/library.h"
#include "logger/logger.h"
#include "logger/notifier.h"
#include "mixer/input_names.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::uint32_t kLinkRate = 48000;
constexpr std::uint32_t kMicLatencyMs = 100;
constexpr std::uint32_t kDjLatencyMs = 150;
constexpr std::size_t kMicNameLength = 16;
/// How long a vanished computer's microphone may stay on air.
constexpr auto kMicWatchdog = 20s;
/// A tally that did not change is sent again on every 20th pass.
constexpr std::uint32_t kTallyRepeat = 20;
constexpr std::string_view kCleanPreset = "Clean / Natural";
constexpr std::string_view kFlatPreset = "Flat (bypass)";
constexpr std::size_t kMonitorRingLimit = 24000;
constexpr std::size_t kMonitorKept = 4800;
constexpr std::size_t kMonitorRingSamples = 96000;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

std::string without_controls(std::string_view text) {
  std::u32string points = to_code_points(text);
  std::erase_if(points, is_control);
  return to_utf8(points);
}

const LinkInputs& inputs_of(LinkKind kind) {
  switch (kind) {
    case LinkKind::mic:
      return kRemoteMicInputs;
    case LinkKind::talk:
      return kTalkInputs;
    case LinkKind::dj:
      break;
  }
  return kDjInputs;
}

Notifier notifier_of(AudioLinks& links) { return links.playout.links.notifier; }
Logger& logger_of(AudioLinks& links) { return links.playout.links.notifier.logger; }
Store& store_of(AudioLinks& links) { return links.playout.links.store; }

std::optional<StripCfg> strip_on(AudioLinks& links, std::string_view input) {
  const auto state = links.mixer.state.lock();
  const auto found = std::ranges::find(state->strips, input, &StripCfg::input);
  if (found == state->strips.end()) return std::nullopt;
  return *found;
}

/// A strip made for a link, with the processing of the preset it names.
std::string add_link_strip(AudioLinks& links, StripCfg strip) {
  strip_load_preset(store_of(links), strip);
  return strip_add(links.mixer, std::move(strip), Persist::yes).id;
}

/// A name that the studio gave a microphone strip, which a better one may replace.
bool is_automatic_mic_name(std::string_view name) {
  return (char_count(name) >= 10 && name.starts_with("Remote mic")) ||
         (char_count(name) >= 4 && name.ends_with(" mic"));
}

bool self_air_allowed(AudioLinks& links, std::string_view role) {
  if (role == "dj" || role == "studio") return true;
  if (role != "presenter") return false;
  const auto settings = store_view(store_of(links), Doc::settings);
  const Json& allowed = member(member(member(*settings, "permissions"), "presenter"), "mixer");
  return !allowed.is_boolean() || allowed.get<bool>();
}

std::string np_text(const Json& np, std::string_view key, std::size_t limit) {
  const Json& value = member(np, key);
  return value.is_string() ? first_chars(without_controls(value.get<std::string>()), limit) : "";
}

/// Whether any DJ station that owns its slot asks for the air.
bool any_dj_wants_air(AudioLinks& links) {
  const auto owners = links.owners.lock();
  return std::ranges::any_of(*owners, [](const auto& entry) {
    const LinkOwner& owner = entry.second;
    return owner.kind == LinkKind::dj && owner.air && owner.air->load();
  });
}

struct TakeoverSettings {
  bool automatic = false;
  bool at_end = false;
};

TakeoverSettings takeover_settings(AudioLinks& links) {
  const auto settings = store_view(store_of(links), Doc::settings);
  const Json& dj = member(*settings, "dj");
  return {.automatic = member(dj, "autoTakeover") == Json(true),
          .at_end = member(dj, "takeoverAtEnd") == Json(true)};
}

void hand_air_to_automation(AudioLinks& links, bool on, bool at_end) {
  Playout& playout = links.playout;
  automation_dj_on_air(*playout.state.lock(), playout.links, on, at_end);
}

std::string_view dj_label(LinkKind kind) {
  return kind == LinkKind::talk ? "Producer talkback" : "DJ station";
}

}  // namespace

std::uint32_t link_highest_slot(LinkKind kind) { return inputs_of(kind).count; }

std::uint32_t link_slot_param(std::optional<std::string_view> text, std::uint32_t highest) {
  std::optional<std::uint32_t> slot;
  if (text && !text->empty() && !text->starts_with('-')) slot = parse_integer<std::uint32_t>(*text);
  return std::clamp(slot.value_or(1), 1U, highest);
}

MicCaller mic_caller(const std::string& role, const std::string& name,
                     const std::optional<std::string>& device_id) {
  MicCaller caller{.name = name, .role = role};
  caller.display = std::string(trim(first_chars(without_controls(name), kMicNameLength)));
  caller.identity = device_id ? *device_id : fmt::format("{}:{}", role, name);
  caller.who = caller.display.empty() ? role : caller.display;
  return caller;
}

std::optional<MicClaim> mic_slot_claim(MicSlots& slots, std::uint32_t requested,
                                       const MicSlotEntry& entry) {
  const auto is_mine = [&](std::uint32_t slot) {
    const auto found = slots.held.find(slot);
    return found != slots.held.end() && found->second.identity == entry.identity;
  };
  const std::uint32_t highest = link_highest_slot(LinkKind::mic);
  std::optional<std::uint32_t> slot;
  if (!slots.held.contains(requested) || is_mine(requested)) slot = requested;
  for (std::uint32_t n = 1; !slot && n <= highest; ++n) {
    if (is_mine(n)) slot = n;
  }
  for (std::uint32_t n = 1; !slot && n <= highest; ++n) {
    if (!slots.held.contains(n)) slot = n;
  }
  if (!slot) return std::nullopt;
  const auto last = slots.last_identity.find(*slot);
  const bool newcomer = last == slots.last_identity.end() || last->second != entry.identity;
  slots.held.insert_or_assign(*slot, entry);
  slots.last_identity.insert_or_assign(*slot, entry.identity);
  return MicClaim{.slot = *slot, .newcomer = newcomer};
}

bool link_write_pcm(RingProducer& ring, std::string_view bytes) {
  const std::size_t count = bytes.size() / 2;
  if (count == 0) return true;
  if (ring.free_slots() < count) return false;
  constexpr std::size_t kChunk = 512;
  std::array<float, kChunk> samples{};
  for (std::size_t done = 0; done < count;) {
    const std::size_t step = std::min(kChunk, count - done);
    for (std::size_t i = 0; i < step; ++i) {
      const auto* const at = reinterpret_cast<const std::uint8_t*>(bytes.data() + 2 * (done + i));
      const auto value = static_cast<std::int16_t>(at[0] | (at[1] << 8));
      samples[i] = static_cast<float>(value) / 32768.0F;
    }
    ring.push_slice(std::span(samples.data(), step));
    done += step;
  }
  return true;
}

// ---- Remote microphones ----

std::string mic_link_start(AudioLinks& links, MicLink& link, bool newcomer, RingConsumer ring) {
  link.input = fmt::format("{}{}", kRemoteMicInputs.prefix, link.slot);
  link.label = link.caller.display.empty() ? fmt::format("Remote mic {}", link.slot)
                                           : fmt::format("{} mic", link.caller.display);
  const std::optional<StripCfg> existing = strip_on(links, link.input);
  // The strip that another computer left on air is not this one's to open.
  if (existing && newcomer && existing->live) {
    (void)mic_strip_patch(links.mixer, existing->id, {{"live", false}});
  }
  {
    const auto slots = links.mics.lock();
    const auto held = slots->held.find(link.slot);
    if (held != slots->held.end() && held->second.conn_id == link.conn_id) {
      engine_send(links.mixer.engine, AddInput{.buffer = std::move(ring),
                                               .channels = 1,
                                               .id = kRemoteMicInputs.engine_input(link.slot),
                                               .rate = kLinkRate,
                                               .latency_ms = kMicLatencyMs});
    }
  }
  if (!existing) {
    StripCfg strip = strip_cfg_default();
    strip.name = link.label;
    strip.role = strip_role::kMic;
    strip.input = link.input;
    strip.preset = kCleanPreset;
    strip.live = false;
    strip.vox = true;
    link.strip_id = add_link_strip(links, std::move(strip));
  } else {
    link.strip_id = existing->id;
    const bool rename = existing->name != link.label && is_automatic_mic_name(existing->name);
    (void)mic_strip_patch(links.mixer, existing->id,
                          rename ? Json{{"name", link.label}} : Json::object());
  }
  log_event(logger_of(links), "link",
            fmt::format("Remote mic \"{}\" connected ({})", link.caller.name, link.input));
  toast_notify(notifier_of(links), fmt::format("{} connected", link.label), ToastKind::info);
  notifier_of(links).changed = true;
  link.self_air = self_air_allowed(links, link.caller.role);
  return json_dump(
      {{"t", "hello"}, {"slot", link.slot}, {"name", link.label}, {"selfAir", link.self_air}});
}

bool mic_slot_owned(AudioLinks& links, std::uint32_t slot, std::uint64_t conn_id) {
  const auto slots = links.mics.lock();
  const auto held = slots->held.find(slot);
  return held != slots->held.end() && held->second.conn_id == conn_id;
}

void mic_link_set_live(AudioLinks& links, const MicLink& link, bool on) {
  if (!link.self_air) return;
  if (!mic_strip_patch(links.mixer, link.strip_id, {{"live", on}})) return;
  log_event(logger_of(links), "mixer",
            fmt::format("{} {} from {}", link.label, on ? "ON AIR" : "off air", link.caller.name));
}

std::string mic_tally_text(AudioLinks& links, std::string_view input) {
  const std::optional<StripCfg> strip = strip_on(links, input);
  if (!strip)
    return json_dump(
        {{"t", "tally"}, {"solvane", false}, {"open", false}, {"fade", 0}, {"mute", false}});
  return json_dump({{"t", "tally"},
                    {"solvane", strip->live && !strip->mute},
                    {"open", strip->live},
                    {"fade", std::isfinite(strip->fader) ? Json(strip->fader) : Json()},
                    {"mute", strip->mute}});
}

void mic_link_end(AudioLinks& links, const MicLink& link, Instant now) {
  bool owned = false;
  {
    const auto slots = links.mics.lock();
    const auto held = slots->held.find(link.slot);
    if (held != slots->held.end() && held->second.conn_id == link.conn_id) {
      slots->held.erase(held);
      engine_send(links.mixer.engine, RemoveInput{kRemoteMicInputs.engine_input(link.slot)});
      owned = true;
    }
  }
  if (!owned) {
    log_event(logger_of(links), "link",
              fmt::format("Remote mic \"{}\" reconnected", link.caller.name));
    return;
  }
  log_event(logger_of(links), "link",
            fmt::format("Remote mic \"{}\" disconnected", link.caller.name), LogLevel::warn);
  toast_notify(notifier_of(links), fmt::format("{} disconnected", link.label), ToastKind::warn);
  notifier_of(links).changed = true;
  links.watches.lock()->push_back({.due = now + kMicWatchdog,
                                   .slot = link.slot,
                                   .strip_id = link.strip_id,
                                   .label = link.label});
}

void mic_watch_due(AudioLinks& links, Instant now) {
  std::vector<MicWatch> due;
  {
    const auto watches = links.watches.lock();
    const auto late = std::stable_partition(
        watches->begin(), watches->end(), [now](const MicWatch& watch) { return watch.due > now; });
    due.assign(std::make_move_iterator(late), std::make_move_iterator(watches->end()));
    watches->erase(late, watches->end());
  }
  for (const MicWatch& watch : due) {
    if (links.mics.lock()->held.contains(watch.slot)) continue;
    const std::vector<StripCfg> strips = mixer_strips(links.mixer);
    const auto strip = std::ranges::find(strips, watch.strip_id, &StripCfg::id);
    if (strip == strips.end() || !strip->live) continue;
    (void)mic_strip_patch(links.mixer, watch.strip_id, {{"live", false}});
    log_event(logger_of(links), "mixer",
              fmt::format("{} taken off air: its computer did not come back", watch.label),
              LogLevel::warn);
  }
}

// ---- DJ stations and talkback ----

DjLink dj_link_new(LinkKind kind, std::uint32_t slot, std::string who, std::uint64_t conn_id) {
  const LinkInputs& inputs = inputs_of(kind);
  return {.kind = kind,
          .slot = slot,
          .who = std::move(who),
          .conn_id = conn_id,
          .input = fmt::format("{}{}", inputs.prefix, slot),
          .engine_input = inputs.engine_input(slot)};
}

void dj_link_claim(AudioLinks& links, const DjLink& link,
                   std::shared_ptr<const std::atomic<bool>> air) {
  links.owners.lock()->insert_or_assign(
      link.input, LinkOwner{.conn_id = link.conn_id, .kind = link.kind, .air = std::move(air)});
}

bool dj_link_owns(AudioLinks& links, const DjLink& link) {
  const auto owners = links.owners.lock();
  const auto found = owners->find(link.input);
  return found != owners->end() && found->second.conn_id == link.conn_id;
}

void dj_link_start(AudioLinks& links, const DjLink& link, RingConsumer ring) {
  {
    // Under the owners' lock, so that a link that was overtaken never replaces a newer one's ring.
    const auto owners = links.owners.lock();
    const auto found = owners->find(link.input);
    if (found == owners->end() || found->second.conn_id != link.conn_id) return;
    engine_send(links.mixer.engine, AddInput{.buffer = std::move(ring),
                                             .channels = 2,
                                             .id = link.engine_input,
                                             .rate = kLinkRate,
                                             .latency_ms = kDjLatencyMs});
  }
  const bool is_dj = link.kind == LinkKind::dj;
  if (!strip_on(links, link.input)) {
    StripCfg strip = strip_cfg_default();
    strip.name = !is_dj ? "Producer" : link.slot == 1 ? "DJ" : fmt::format("DJ {}", link.slot);
    strip.role = is_dj ? strip_role::kLine : strip_role::kProducer;
    strip.input = link.input;
    strip.preset = is_dj ? kFlatPreset : kCleanPreset;
    strip.live = false;
    strip.vox = false;
    add_link_strip(links, std::move(strip));
  }
  log_event(logger_of(links), "link",
            fmt::format("{} \"{}\" connected ({})", dj_label(link.kind), link.who, link.input));
  if (is_dj) {
    toast_notify(notifier_of(links), fmt::format("DJ station connected ({})", link.who),
                 ToastKind::info);
    links.djs.lock()->insert_or_assign(link.slot, DjLinkStatus{.slot = link.slot,
                                                               .input = link.input,
                                                               .who = link.who,
                                                               .connected = true,
                                                               .since = unix_now(),
                                                               .np = Json()});
  }
  notifier_of(links).changed = true;
}

void dj_link_set_air(AudioLinks& links, const DjLink& link, std::atomic<bool>& air, bool on) {
  if (!dj_link_owns(links, link)) return;
  air = on;
  notifier_of(links).changed = true;
}

Json dj_now_playing(const Json& np, UnixMs at) {
  if (!np.is_object()) return Json();
  const Json& deck = member(np, "deck");
  const std::string deck_text = deck.is_string() ? first_chars(deck.get<std::string>(), 1) : "";
  return {{"id", np_text(np, "id", 64)},
          {"title", np_text(np, "title", 200)},
          {"artist", np_text(np, "artist", 200)},
          {"code", np_text(np, "code", 32)},
          {"deck", deck_text},
          {"bpm", as_number(member(np, "bpm")).value_or(0)},
          {"at", at}};
}

void dj_link_np(AudioLinks& links, const DjLink& link, const Json& np) {
  if (link.kind != LinkKind::dj || !dj_link_owns(links, link)) return;
  Json now_playing = dj_now_playing(np, unix_now());
  {
    const auto djs = links.djs.lock();
    const auto record = djs->find(link.slot);
    if (record == djs->end()) return;
    const auto id_of = [](const Json& value) {
      return value.is_object() ? member(value, "id") : Json();
    };
    const bool same = id_of(record->second.np) == id_of(now_playing);
    record->second.np = now_playing;
    if (same) return;
  }
  emit_event(notifier_of(links).bus, "djNp", {{"np", now_playing}, {"slot", link.slot}});
  const std::optional<StripCfg> strip = strip_on(links, link.input);
  if (strip && strip->live && !strip->mute) dj_np_record(links, link.slot);
  notifier_of(links).changed = true;
}

void dj_np_record(AudioLinks& links, std::uint32_t slot) {
  Json np;
  {
    const auto djs = links.djs.lock();
    const auto record = djs->find(slot);
    if (record == djs->end()) return;
    np = record->second.np;
  }
  if (!np.is_object()) return;
  const std::string id = text_at(np, "id");
  const auto track = library_track_by_id(links.playout.links.library, id);
  const double duration =
      track && std::isfinite(track->duration) ? std::round(std::max(track->duration, 0.0)) : 0.0;
  record_asrun(logger_of(links),
               {{"t", unix_now()},
                {"title", text_at(np, "title")},
                {"artist", text_at(np, "artist")},
                {"code", text_at(np, "code")},
                {"kind", track ? std::string(kTrackKindNames[track->kind]) : "music"},
                {"category", track ? track->category : ""},
                {"trackId", id},
                {"durationSec", duration},
                {"playedSec", 0},
                {"source", fmt::format("dj{}", slot)},
                {"status", "aired"}});
  if (!track) return;
  const std::string show = links.playout.state.lock()->show;
  if (links.playout.links.now_playing) links.playout.links.now_playing(*track, show);
}

std::optional<std::string> dj_tally_pass(AudioLinks& links, const DjLink& link, bool air,
                                         DjTally& tally) {
  if (link.kind != LinkKind::dj) return std::nullopt;
  if (dj_link_owns(links, link)) {
    const TakeoverSettings takeover = takeover_settings(links);
    if (takeover.automatic) {
      const std::optional<StripCfg> strip = strip_on(links, link.input);
      if (strip && strip->live != air) {
        (void)mic_strip_patch(links.mixer, strip->id, {{"live", air}});
      }
      // Every station asks the same of the automation, so two of them never take turns.
      hand_air_to_automation(links, any_dj_wants_air(links), takeover.at_end);
    }
  }
  const std::optional<StripCfg> strip = strip_on(links, link.input);
  const bool on_air = strip && strip->live && !strip->mute;
  if (on_air && !tally.was_on_air) dj_np_record(links, link.slot);
  tally.was_on_air = on_air;
  std::string text = json_dump({{"t", "tally"},
                                {"solvane", on_air},
                                {"fade", strip ? strip->fader : 0.0F},
                                {"mute", strip && strip->mute}});
  tally.ticks += 1;
  if (text == tally.last_sent && tally.ticks % kTallyRepeat != 0) return std::nullopt;
  tally.last_sent = text;
  return text;
}

void dj_link_end(AudioLinks& links, const DjLink& link) {
  bool owned = false;
  {
    const auto owners = links.owners.lock();
    const auto found = owners->find(link.input);
    if (found != owners->end() && found->second.conn_id == link.conn_id) {
      owners->erase(found);
      engine_send(links.mixer.engine, RemoveInput{link.engine_input});
      owned = true;
    }
  }
  const bool is_dj = link.kind == LinkKind::dj;
  if (owned && is_dj) {
    {
      const auto djs = links.djs.lock();
      if (const auto record = djs->find(link.slot); record != djs->end()) {
        record->second.connected = false;
        record->second.np = Json();
      }
    }
    // Another station that still plays keeps the air.
    hand_air_to_automation(links, takeover_settings(links).automatic && any_dj_wants_air(links),
                           false);
  }
  log_event(logger_of(links), "link",
            fmt::format("{} \"{}\" disconnected", dj_label(link.kind), link.who), LogLevel::warn);
  if (owned && is_dj) {
    toast_notify(notifier_of(links), "DJ station disconnected", ToastKind::warn);
  }
  notifier_of(links).changed = true;
}

Json dj_links_snapshot(AudioLinks& links) {
  Json list = Json::array();
  const auto djs = links.djs.lock();
  for (const auto& [slot, record] : *djs) {
    list.push_back({{"slot", record.slot},
                    {"input", record.input},
                    {"who", record.who},
                    {"connected", record.connected},
                    {"since", record.since},
                    {"np", record.np}});
  }
  return list;
}

std::map<std::uint32_t, std::string> mic_slot_holders(AudioLinks& links) {
  std::map<std::uint32_t, std::string> holders;
  const auto slots = links.mics.lock();
  for (const auto& [slot, entry] : slots->held) holders.emplace(slot, entry.who);
  return holders;
}

// ---- Monitor feeds ----

TapSource monitor_tap_source(AudioLinks& links, std::optional<std::uint32_t> minus_slot,
                             bool include_talkback) {
  if (!minus_slot) return {};
  const std::optional<StripCfg> strip =
      strip_on(links, fmt::format("{}{}", kRemoteMicInputs.prefix, *minus_slot));
  const auto index = strip ? strip_engine_index(links.mixer, strip->id) : std::nullopt;
  return {.kind = TapKind::mix_minus,
          .include_ifb = include_talkback,
          .strip = index.value_or(kNoEngineId)};
}

std::int16_t monitor_sample(float value) {
  if (std::isnan(value)) return 0;
  return static_cast<std::int16_t>(std::clamp(value, -1.0F, 1.0F) * 32767.0F);
}

RingConsumer monitor_tap_set(AudioLinks& links, std::uint32_t tap_id, const TapSource& source) {
  auto [producer, consumer] = ring_buffer_new(kMonitorRingSamples);
  engine_send(links.mixer.engine,
              SetTap{.source = source, .buffer = std::move(producer), .id = tap_id});
  return std::move(consumer);
}

void monitor_tap_remove(AudioLinks& links, std::uint32_t tap_id) {
  engine_send(links.mixer.engine, SetTap{.id = tap_id});
}

std::string monitor_take(RingConsumer& ring) {
  const std::size_t waiting = ring.filled();
  if (waiting > kMonitorRingLimit) ring.skip((waiting & ~std::size_t{1}) - kMonitorKept);
  const std::size_t count = std::min(ring.filled(), kMonitorRingLimit) & ~std::size_t{1};
  if (count == 0) return {};
  std::string bytes(count * 2, '\0');
  std::size_t at = 0;
  for (const std::span<const float> part : ring.peek()) {
    for (const float sample : part) {
      if (at == count) break;
      const auto value = static_cast<std::uint16_t>(monitor_sample(sample));
      bytes[2 * at] = static_cast<char>(value & 0xFF);
      bytes[2 * at + 1] = static_cast<char>(value >> 8);
      ++at;
    }
  }
  ring.skip(count);
  return bytes;
}

}  // namespace solvane
