/*
 * Holds the steps that microphone, DJ and talkback links have in common: naming a slot's mixer
 * input, remembering which computer used it last, finding or adding its strip and moving samples
 * into its ring. A link's identity is hashed and compared with the last hash on the input, and the
 * resulting newcomer flag decides whether a live strip is first taken off air. The hashes are
 * loaded from the remotes document at construction and written back when they change, so the
 * comparison also works after a restart.
 */
#include "remote/audio_links.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "automation/automation.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "logger/logger.h"
#include "logger/notifier.h"
#include "mixer/input_names.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "store/store.h"

namespace solvane {
namespace {

/// A tally that did not change is sent again on every 20th pass.
constexpr std::uint32_t kTallyRepeat = 20;

}  // namespace

// Both restores read the same view of the document. Talkback inputs are not restored, so they
// begin with no last computer.
AudioLinks::AudioLinks(Playout& playout, Mixer& mixer) : playout(playout), mixer(mixer) {
  const auto remotes = store_view(store(), Doc::remotes);
  mics.lock()->last.restore(*remotes, LinkKind::mic);
  owners.lock()->last.restore(*remotes, LinkKind::dj);
}

Notifier AudioLinks::notifier() const { return playout.links.notifier; }
Logger& AudioLinks::logger() const { return playout.links.notifier.logger; }
Store& AudioLinks::store() const { return playout.links.store; }

const LinkInputs& link_inputs(LinkKind kind) {
  switch (kind) {
    case LinkKind::mic:
      return kRemoteMicInputs;
    case LinkKind::talk:
      return kTalkInputs;
    case LinkKind::dj:
      // Leaves the switch for the return below, so that the function returns a value on every
      // path.
      break;
  }
  return kDjInputs;
}

std::uint32_t link_highest_slot(LinkKind kind) { return link_inputs(kind).count; }

std::uint32_t link_slot_param(std::optional<std::string_view> text, std::uint32_t highest) {
  std::optional<std::uint32_t> slot;
  // A leading minus is refused before parsing and so gives slot 1. With a highest slot of 8, "12"
  // becomes 8 and "0" becomes 1.
  if (text && !text->empty() && !text->starts_with('-')) slot = parse_integer<std::uint32_t>(*text);
  return std::clamp(slot.value_or(1), 1U, highest);
}

std::string link_input(LinkKind kind, std::uint32_t slot) {
  return fmt::format("{}{}", link_inputs(kind).prefix, slot);
}

std::string link_identity(std::string_view role, std::string_view name,
                          const std::optional<std::string>& device_id) {
  // The device id wins when there is one, so renaming a paired computer does not make it a
  // newcomer. Otherwise role "producer" and name "Desk" give "producer:Desk", and a new name
  // counts as another computer.
  return device_id ? *device_id : fmt::format("{}:{}", role, name);
}

void LastComputers::restore(const Json& remotes, LinkKind kind) {
  const Json& stored = member(remotes, kLastComputersKey);
  for (std::uint32_t slot = 1; slot <= link_highest_slot(kind); ++slot) {
    std::string input = link_input(kind, slot);
    std::string hash = text_at(stored, input);
    if (!hash.empty()) last_.insert_or_assign(std::move(input), std::move(hash));
  }
}

// Asking also records the answer, so call it once per link: computers A, A, B, A on one input give
// true, false, true, true.
bool LastComputers::newcomer(std::string_view input, std::string_view identity) {
  std::string hash = sha256_hex(identity);
  const auto last = last_.find(input);
  if (last == last_.end()) {
    last_.emplace(input, std::move(hash));
    return true;
  }
  const bool another = last->second != hash;
  last->second = std::move(hash);
  return another;
}

std::string LastComputers::hash_on(std::string_view input) const {
  const auto last = last_.find(input);
  return last == last_.end() ? std::string() : last->second;
}

void last_computer_store(Store& store, std::string_view input,
                         const std::function<std::string()>& hash) {
  const std::string key(input);
  const auto stored_now = [&](const Json& remotes) {
    return text_at(member(remotes, kLastComputersKey), key);
  };
  // A computer that comes back writes nothing.
  if (stored_now(*store_view(store, Doc::remotes)) == hash()) return;
  // The hash is read and compared again here, because another link may have changed either one
  // since the check above.
  store_edit(store, Doc::remotes, [&](Json& remotes) {
    const std::string last = hash();
    if (last.empty() || stored_now(remotes) == last) return;
    if (!remotes.is_object()) remotes = Json::object();
    Json& computers = remotes[std::string(kLastComputersKey)];
    if (!computers.is_object()) computers = Json::object();
    computers[key] = last;
  });
}

bool link_write_pcm(RingProducer& ring, std::string_view bytes, std::uint32_t channels) {
  const std::size_t samples_given = bytes.size() / 2;
  // Eleven bytes of stereo hold five whole samples, of which four are written. The max avoids a
  // division by zero channels.
  const std::size_t count = samples_given - samples_given % std::max(channels, 1U);
  if (count == 0) return true;
  // Checked for the whole message before the first chunk is pushed, so a full ring never takes
  // part of it. False means no room; a message without one whole frame counts as written.
  if (ring.free_slots() < count) return false;
  constexpr std::size_t kChunk = 512;
  std::array<float, kChunk> samples{};
  for (std::size_t done = 0; done < count;) {
    const std::size_t step = std::min(kChunk, count - done);
    for (std::size_t i = 0; i < step; ++i) {
      // Read as unsigned bytes, since a signed low byte would spread its sign over the high one.
      // Bytes 00 80 make -32768, which becomes -1.0.
      const auto* const at = reinterpret_cast<const std::uint8_t*>(bytes.data() + 2 * (done + i));
      const auto value = static_cast<std::int16_t>(at[0] | (at[1] << 8));
      samples[i] = static_cast<float>(value) / 32768.0F;
    }
    ring.push_slice(std::span(samples.data(), step));
    done += step;
  }
  return true;
}

std::optional<StripCfg> link_strip_on(AudioLinks& links, std::string_view input) {
  // The lock ends with this function, so the caller's copy does not follow later changes to the
  // strip.
  const auto state = links.mixer.state.lock();
  const auto found = std::ranges::find(state->strips, input, &StripCfg::input);
  if (found == state->strips.end()) return std::nullopt;
  return *found;
}

std::optional<StripCfg> link_strip_found(AudioLinks& links, std::string_view input, bool newcomer) {
  std::optional<StripCfg> strip = link_strip_on(links, input);
  if (!strip || !newcomer || !strip->live) return strip;
  // The state lock is no longer held here, so the strip is addressed by its id. If the patch
  // yields nothing, the copy found first is returned unchanged.
  if (auto closed = mic_strip_patch(links.mixer, strip->id, {{"live", false}})) {
    strip = std::move(*closed);
    log_event(links.logger(), "mixer",
              fmt::format("{} taken off air: another computer linked on {}", strip->name, input),
              LogLevel::warn);
  }
  return strip;
}

std::string link_strip_add(AudioLinks& links, StripCfg strip) {
  // Loaded before the strip is added, so that it enters the mixer with its processing already set.
  strip_load_preset(links.store(), strip);
  return strip_add(links.mixer, std::move(strip), Persist::yes).id;
}

std::optional<std::string> TallyChanges::pass(std::string text) {
  passes_ += 1;
  // Passes are counted from the start, not from the last send: a change sent on pass 19 is
  // repeated on pass 20.
  if (text == last_sent_ && passes_ % kTallyRepeat != 0) return std::nullopt;
  last_sent_ = text;
  return text;
}

}  // namespace solvane
