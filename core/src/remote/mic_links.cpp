/*
 * Gives remote microphones a slot, a mixer strip and an engine input, and keeps a strip from
 * staying on air after its computer has vanished. mic_slot_claim picks the slot, and
 * mic_link_start then fills in the link's strip id, label and permission, which mic_link_set_live
 * and mic_link_end rely on. The connection id in links.mics decides who owns a slot, so the end of
 * an old connection does not disturb its successor. mic_link_end leaves a timed watch behind, and
 * mic_watch_due has to be called repeatedly to act on it.
 */
#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"
#include "base/text.h"
#include "logger/logger.h"
#include "logger/notifier.h"
#include "mixer/input_names.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "presets/builtin_presets.h"
#include "remote/audio_links.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::uint32_t kMicLatencyMs = 100;
constexpr std::size_t kMicNameLength = 16;
/// How long a vanished computer's microphone may stay on air.
constexpr auto kMicWatchdog = 20s;

/// A name that the studio gave a microphone strip, which a better one may replace.
bool is_automatic_mic_name(std::string_view name) {
  // Matches "Remote mic 3" and "Anna mic", the two forms that mic_link_start makes, but not
  // "Anna".
  return (char_count(name) >= 10 && name.starts_with("Remote mic")) ||
         (char_count(name) >= 4 && name.ends_with(" mic"));
}

bool self_air_allowed(AudioLinks& links, std::string_view role) {
  if (role == "dj" || role == "studio") return true;
  if (role != "presenter") return false;
  const auto settings = store_view(links.store(), Doc::settings);
  const Json& allowed = member(member(member(*settings, "permissions"), "presenter"), "mixer");
  // For presenters a missing or non-boolean setting means allowed; only an explicit false forbids
  // it. Roles not named above are refused.
  return !allowed.is_boolean() || allowed.get<bool>();
}

}  // namespace

MicCaller mic_caller(const std::string& role, const std::string& name,
                     const std::optional<std::string>& device_id) {
  MicCaller caller{.name = name, .role = role};
  // Cuts first and trims after, so a space left at the cut disappears too. The identity below is
  // built from the full name, not this short one.
  caller.display = std::string(trim(first_chars(without_controls(name), kMicNameLength)));
  caller.identity = link_identity(role, name, device_id);
  // A name of nothing but spaces or control characters leaves display empty, and the role stands
  // in for it.
  caller.who = caller.display.empty() ? role : caller.display;
  return caller;
}

// Tries the requested slot, then a slot this computer already holds, then the lowest free one. If
// slot 1 is someone else's and this computer holds 3, it gets 3 even when 2 is free. The caller
// must hold the lock on the slots; the result is empty when others hold them all.
std::optional<MicClaim> mic_slot_claim(MicSlots& slots, std::uint32_t requested,
                                       const MicSlotEntry& entry) {
  const auto is_mine = [&](std::uint32_t slot) {
    const auto found = slots.held.find(slot);
    return found != slots.held.end() && found->second.identity == entry.identity;
  };
  const std::uint32_t highest = link_highest_slot(LinkKind::mic);
  std::optional<std::uint32_t> slot;
  // A computer may take its own slot again before its old connection has ended, which makes a
  // quick reconnect possible.
  if (!slots.held.contains(requested) || is_mine(requested)) slot = requested;
  for (std::uint32_t n = 1; !slot && n <= highest; ++n) {
    if (is_mine(n)) slot = n;
  }
  for (std::uint32_t n = 1; !slot && n <= highest; ++n) {
    if (!slots.held.contains(n)) slot = n;
  }
  if (!slot) return std::nullopt;
  // Overwriting the entry replaces the connection id, and that is how the old connection loses the
  // slot.
  slots.held.insert_or_assign(*slot, entry);
  return MicClaim{
      .slot = *slot,
      .newcomer = slots.last.newcomer(link_input(LinkKind::mic, *slot), entry.identity)};
}

std::string mic_link_start(AudioLinks& links, MicLink& link, bool newcomer, RingConsumer ring) {
  link.input = link_input(LinkKind::mic, link.slot);
  link.label = link.caller.display.empty() ? fmt::format("Remote mic {}", link.slot)
                                           : fmt::format("{} mic", link.caller.display);
  // The callback locks links.mics, so this cannot move into the locked block below.
  last_computer_store(links.store(), link.input,
                      [&] { return links.mics.lock()->last.hash_on(link.input); });
  const std::optional<StripCfg> existing = link_strip_found(links, link.input, newcomer);
  {
    const auto slots = links.mics.lock();
    const auto held = slots->held.find(link.slot);
    // The ring goes to the engine only while this connection still holds the slot, so a late start
    // cannot replace the ring of a newer one.
    if (held != slots->held.end() && held->second.conn_id == link.conn_id) {
      engine_send(links.mixer.engine, AddInput{.buffer = std::move(ring),
                                               .channels = kMicChannels,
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
    strip.preset = kCleanVoicePreset;
    strip.live = false;
    strip.vox = true;
    link.strip_id = link_strip_add(links, std::move(strip));
  } else {
    link.strip_id = existing->id;
    // Only a name in the automatic form is replaced: "Remote mic 2" becomes "Anna mic", while
    // "Interview" stays.
    const bool rename = existing->name != link.label && is_automatic_mic_name(existing->name);
    (void)mic_strip_patch(links.mixer, existing->id,
                          rename ? Json{{"name", link.label}} : Json::object());
  }
  log_event(links.logger(), "link",
            fmt::format("Remote mic \"{}\" connected ({})", link.caller.name, link.input));
  toast_notify(links.notifier(), fmt::format("{} connected", link.label), ToastKind::info);
  links.notifier().changed = true;
  // Worked out here and kept in the link; mic_link_set_live reads this stored answer, not the
  // settings.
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
  // Without a successful patch nothing is logged, so the log does not claim a change that did not
  // happen.
  if (!mic_strip_patch(links.mixer, link.strip_id, {{"live", on}})) return;
  log_event(links.logger(), "mixer",
            fmt::format("{} {} from {}", link.label, on ? "ON AIR" : "off air", link.caller.name));
}

std::optional<std::string> mic_tally_pass(AudioLinks& links, std::string_view input,
                                          TallyChanges& changes) {
  const std::optional<StripCfg> strip = link_strip_on(links, input);
  if (!strip) {
    return changes.pass(json_dump(
        {{"t", "tally"}, {"solvane", false}, {"open", false}, {"fade", 0}, {"mute", false}}));
  }
  // "open" ignores the mute and "solvane" does not: a live but muted strip sends open true and
  // solvane false.
  return changes.pass(
      json_dump({{"t", "tally"},
                 {"solvane", strip->live && !strip->mute},
                 {"open", strip->live},
                 {"fade", std::isfinite(strip->fader) ? Json(strip->fader) : Json()},
                 {"mute", strip->mute}}));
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
  // The slot already belongs to a newer connection, so the input stays and no watch is set.
  if (!owned) {
    log_event(links.logger(), "link",
              fmt::format("Remote mic \"{}\" reconnected", link.caller.name));
    return;
  }
  log_event(links.logger(), "link", fmt::format("Remote mic \"{}\" disconnected", link.caller.name),
            LogLevel::warn);
  toast_notify(links.notifier(), fmt::format("{} disconnected", link.label), ToastKind::warn);
  links.notifier().changed = true;
  // The strip is left as it is for now, which gives the computer time to return without a break in
  // its air time.
  links.watches.lock()->push_back({.due = now + kMicWatchdog,
                                   .slot = link.slot,
                                   .strip_id = link.strip_id,
                                   .label = link.label});
}

void mic_watch_due(AudioLinks& links, Instant now) {
  std::vector<MicWatch> due;
  {
    const auto watches = links.watches.lock();
    // Watches not yet due move to the front and stay; the rest are taken out, so each is handled
    // once. With an end at 100 s the watch is due at 120 s: a call at 119 s keeps it, one at
    // exactly 120 s takes it.
    const auto late = std::stable_partition(
        watches->begin(), watches->end(), [now](const MicWatch& watch) { return watch.due > now; });
    due.assign(std::make_move_iterator(late), std::make_move_iterator(watches->end()));
    watches->erase(late, watches->end());
  }
  for (const MicWatch& watch : due) {
    // A slot that is held again needs no action. The lock ends with this condition, so the strip
    // is patched without it.
    if (links.mics.lock()->held.contains(watch.slot)) continue;
    const std::vector<StripCfg> strips = mixer_strips(links.mixer);
    const auto strip = std::ranges::find(strips, watch.strip_id, &StripCfg::id);
    // The strip may have been deleted or taken off air in the meantime.
    if (strip == strips.end() || !strip->live) continue;
    (void)mic_strip_patch(links.mixer, watch.strip_id, {{"live", false}});
    log_event(links.logger(), "mixer",
              fmt::format("{} taken off air: its computer did not come back", watch.label),
              LogLevel::warn);
  }
}

std::map<std::uint32_t, std::string> mic_slot_holders(AudioLinks& links) {
  std::map<std::uint32_t, std::string> holders;
  const auto slots = links.mics.lock();
  for (const auto& [slot, entry] : slots->held) holders.emplace(slot, entry.who);
  return holders;
}

}  // namespace solvane
