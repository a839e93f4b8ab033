/*
 * Carries a DJ station's or producer talkback's audio connection from claim to disconnect, and
 * ties a DJ's wish for the air to its mixer strip and the automation. dj_link_claim must come
 * first, since dj_link_start gives the audio ring to the engine only for the connection that owns
 * the input. Ownership is the connection id kept in links.owners: a newer claim on the same input
 * replaces it, and the older connection's later calls then leave the input alone. What each
 * station plays is kept apart, by slot, in links.djs.
 */
#include <fmt/format.h>

#include <algorithm>

#include "automation/automation.h"
#include "base/json.h"
#include "base/text.h"
#include "library/library.h"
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

constexpr std::uint32_t kDjLatencyMs = 150;

// Anything but a string becomes empty text. Control characters are removed before the cut, so they
// do not use up the limit.
std::string np_text(const Json& np, std::string_view key, std::size_t limit) {
  const Json& value = member(np, key);
  return value.is_string() ? first_chars(without_controls(value.get<std::string>()), limit) : "";
}

/// Whether any DJ station that owns its slot asks for the air.
bool any_dj_wants_air(AudioLinks& links) {
  const auto owners = links.owners.lock();
  return std::ranges::any_of(owners->by_input, [](const auto& entry) {
    const LinkOwner& owner = entry.second;
    // Talkback links never count here, whatever their flag says, and an owner without a flag
    // counts as not asking.
    return owner.kind == LinkKind::dj && owner.air && owner.air->load();
  });
}

struct TakeoverSettings {
  bool automatic = false;
  bool at_end = false;
};

TakeoverSettings takeover_settings(AudioLinks& links) {
  const auto settings = store_view(links.store(), Doc::settings);
  const Json& dj = member(*settings, "dj");
  // Only a JSON true turns an option on; a missing key or the text "true" leaves it off.
  return {.automatic = member(dj, "autoTakeover") == Json(true),
          .at_end = member(dj, "takeoverAtEnd") == Json(true)};
}

void hand_air_to_automation(AudioLinks& links, bool on, bool at_end) {
  Playout& playout = links.playout;
  // The temporary lock lives until the end of the statement, so the playout state stays locked for
  // the whole call. Callers work out `on` beforehand, which means the owners' lock is already
  // released by then.
  automation_dj_on_air(*playout.state.lock(), playout.links, on, at_end);
}

std::string_view dj_label(LinkKind kind) {
  return kind == LinkKind::talk ? "Producer talkback" : "DJ station";
}

}  // namespace

DjLink dj_link_new(LinkKind kind, std::uint32_t slot, std::string who, std::string identity,
                   std::uint64_t conn_id) {
  return {.kind = kind,
          .slot = slot,
          .who = std::move(who),
          .identity = std::move(identity),
          .conn_id = conn_id,
          .input = link_input(kind, slot),
          .engine_input = link_inputs(kind).engine_input(slot)};
}

// Takes the owners without locking them, so the caller must hold their lock. The result tells
// dj_link_start whether the input has a new computer.
bool dj_link_claim(LinkOwners& owners, const DjLink& link,
                   std::shared_ptr<const std::atomic<bool>> air) {
  // The newest connection wins: an entry left by an earlier one is overwritten, and from then on
  // dj_link_owns is false for that earlier link.
  owners.by_input.insert_or_assign(
      link.input, LinkOwner{.conn_id = link.conn_id, .kind = link.kind, .air = std::move(air)});
  // For talkback the first test ends the expression, so owners.last is not consulted and the
  // answer is false.
  return link.kind == LinkKind::dj && owners.last.newcomer(link.input, link.identity);
}

// Compares connection ids, not just the input, because a reconnected station uses the same input
// name. It takes the owners' lock itself and the answer can be outdated once it returns; steps
// that must not race with a new claim repeat the check under their own lock.
bool dj_link_owns(AudioLinks& links, const DjLink& link) {
  const auto owners = links.owners.lock();
  const auto found = owners->by_input.find(link.input);
  return found != owners->by_input.end() && found->second.conn_id == link.conn_id;
}

void dj_link_start(AudioLinks& links, const DjLink& link, bool newcomer, RingConsumer ring) {
  if (link.kind == LinkKind::dj) {
    // The callback locks the owners, so this has to stay outside the locked block below.
    last_computer_store(links.store(), link.input,
                        [&] { return links.owners.lock()->last.hash_on(link.input); });
  }
  const std::optional<StripCfg> existing = link_strip_found(links, link.input, newcomer);
  {
    // Under the owners' lock, so that a link that was overtaken never replaces a newer one's ring.
    const auto owners = links.owners.lock();
    const auto found = owners->by_input.find(link.input);
    // An overtaken link stops here, before it can add a strip, write to the log or touch the
    // station's record.
    if (found == owners->by_input.end() || found->second.conn_id != link.conn_id) return;
    engine_send(links.mixer.engine, AddInput{.buffer = std::move(ring),
                                             .channels = kDjChannels,
                                             .id = link.engine_input,
                                             .rate = kLinkRate,
                                             .latency_ms = kDjLatencyMs});
  }
  const bool is_dj = link.kind == LinkKind::dj;
  // A strip that was found keeps its settings. A new one starts off air, and its name depends on
  // the slot: slot 1 gives "DJ", slot 2 gives "DJ 2".
  if (!existing) {
    StripCfg strip = strip_cfg_default();
    strip.name = !is_dj ? "Producer" : link.slot == 1 ? "DJ" : fmt::format("DJ {}", link.slot);
    strip.role = is_dj ? strip_role::kLine : strip_role::kProducer;
    strip.input = link.input;
    strip.preset = is_dj ? kFlatPreset : kCleanVoicePreset;
    strip.live = false;
    strip.vox = false;
    link_strip_add(links, std::move(strip));
  }
  log_event(links.logger(), "link",
            fmt::format("{} \"{}\" connected ({})", dj_label(link.kind), link.who, link.input));
  if (is_dj) {
    toast_notify(links.notifier(), fmt::format("DJ station connected ({})", link.who),
                 ToastKind::info);
    // Replaces the record of an earlier connection on this slot, so its old track is forgotten and
    // the next one reported counts as new.
    links.djs.lock()->insert_or_assign(link.slot, DjLinkStatus{.slot = link.slot,
                                                               .input = link.input,
                                                               .who = link.who,
                                                               .connected = true,
                                                               .since = unix_now(),
                                                               .np = Json()});
  }
  links.notifier().changed = true;
}

// Only stores the wish. any_dj_wants_air sees it if `air` is the flag that was given to
// dj_link_claim, and the strip and the automation follow at the next dj_tally_pass.
void dj_link_set_air(AudioLinks& links, const DjLink& link, std::atomic<bool>& air, bool on) {
  if (!dj_link_owns(links, link)) return;
  air = on;
  links.notifier().changed = true;
}

// Builds a fresh object from the station's message, so unknown keys are dropped and text lengths
// are bounded. Input that is not an object gives null, which dj_np_record treats as nothing
// playing; a bpm that is not a number becomes 0.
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
    // The id alone decides whether the track changed. If id "42" arrives again with bpm 121
    // instead of 120, the record takes the new bpm but no event or as-run entry follows.
    const bool same = id_of(record->second.np) == id_of(now_playing);
    record->second.np = now_playing;
    if (same) return;
  }
  emit_event(links.notifier().bus, "djNp", {{"np", now_playing}, {"slot", link.slot}});
  const std::optional<StripCfg> strip = link_strip_on(links, link.input);
  // Must run after the block above has released links.djs, because dj_np_record locks it again. A
  // track loaded while the strip is off air or muted is recorded later, by dj_tally_pass.
  if (strip && strip->live && !strip->mute) dj_np_record(links, link.slot);
  links.notifier().changed = true;
}

// Writes the station's current track to the as-run log. The track is copied under the lock, so the
// library lookup and logging run without it.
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
  // Unknown, infinite, NaN and negative lengths all become 0; 183.6 becomes 184.
  const double duration =
      track && std::isfinite(track->duration) ? std::round(std::max(track->duration, 0.0)) : 0.0;
  record_asrun(links.logger(),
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
  // A track the library does not know is still logged, as "music", but is not passed on to the
  // now_playing hook.
  if (!track) return;
  // Copies the show name so that the state lock is gone before the hook runs.
  const std::string show = links.playout.state.lock()->show;
  if (links.playout.links.now_playing) links.playout.links.now_playing(*track, show);
}

// Applies the takeover settings, then builds the tally message for the station. Only the owner may
// move the strip or the automation, but an overtaken link still gets the strip's state. Talkback
// gets nothing.
std::optional<std::string> dj_tally_pass(AudioLinks& links, const DjLink& link, bool air,
                                         DjTally& tally) {
  if (link.kind != LinkKind::dj) return std::nullopt;
  if (dj_link_owns(links, link)) {
    const TakeoverSettings takeover = takeover_settings(links);
    if (takeover.automatic) {
      const std::optional<StripCfg> strip = link_strip_on(links, link.input);
      // Patches only on a difference, so repeated passes do not keep writing the same value to the
      // strip.
      if (strip && strip->live != air) {
        (void)mic_strip_patch(links.mixer, strip->id, {{"live", air}});
      }
      // Every station asks the same of the automation, so two of them never take turns.
      hand_air_to_automation(links, any_dj_wants_air(links), takeover.at_end);
    }
  }
  // Read again, because the patch above may just have changed `live`.
  const std::optional<StripCfg> strip = link_strip_on(links, link.input);
  const bool on_air = strip && strip->live && !strip->mute;
  // Records once per change from off air to on air. Unmuting a live strip counts as such a change
  // too, while a new track during air time is recorded by dj_link_np.
  if (on_air && !tally.was_on_air) dj_np_record(links, link.slot);
  tally.was_on_air = on_air;
  return tally.changes.pass(json_dump({{"t", "tally"},
                                       {"solvane", on_air},
                                       {"fade", strip ? strip->fader : 0.0F},
                                       {"mute", strip && strip->mute}}));
}

void dj_link_end(AudioLinks& links, const DjLink& link) {
  bool owned = false;
  {
    const auto owners = links.owners.lock();
    const auto found = owners->by_input.find(link.input);
    // A link that was overtaken must not remove the input, which now belongs to the newer
    // connection. Erasing and RemoveInput share one lock, so a new owner's AddInput cannot slip in
    // between them.
    if (found != owners->by_input.end() && found->second.conn_id == link.conn_id) {
      owners->by_input.erase(found);
      engine_send(links.mixer.engine, RemoveInput{link.engine_input});
      owned = true;
    }
  }
  const bool is_dj = link.kind == LinkKind::dj;
  if (owned && is_dj) {
    {
      const auto djs = links.djs.lock();
      if (const auto record = djs->find(link.slot); record != djs->end()) {
        // The record stays, marked as disconnected, so dj_links_snapshot goes on listing the
        // station.
        record->second.connected = false;
        record->second.np = Json();
      }
    }
    // Another station that still plays keeps the air.
    hand_air_to_automation(links, takeover_settings(links).automatic && any_dj_wants_air(links),
                           false);
  }
  log_event(links.logger(), "link",
            fmt::format("{} \"{}\" disconnected", dj_label(link.kind), link.who), LogLevel::warn);
  if (owned && is_dj) {
    toast_notify(links.notifier(), "DJ station disconnected", ToastKind::warn);
  }
  links.notifier().changed = true;
}

Json dj_links_snapshot(AudioLinks& links) {
  // Starts as an array so that no stations gives [] and not null.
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

}  // namespace solvane
