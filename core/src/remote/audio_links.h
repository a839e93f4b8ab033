#pragma once

// The audio links of the station's other computers: remote microphones, DJ stations and producer
// talkback coming in, and the monitor feeds going out. This holds what the links share (the
// microphone slots, the DJ station table, who owns each DJ and talkback slot) and each step of a
// link; the sockets are the api's. The steps live in mic_links.cpp, dj_links.cpp (DJ stations and
// talkback) and monitor_feeds.cpp; audio_links.cpp holds what all three use.
//
// Only `link_write_pcm` and the monitor's `monitor_take` may run on a network thread. Every other
// function here takes the mixer, store, automation or logger locks, or writes to the disk, and
// runs on a thread that may wait.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/engine_commands.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "dsp/ring_buffer.h"
#include "presets/strip_cfg.h"

namespace solvane {

struct LinkInputs;
struct Logger;
struct Mixer;
struct Notifier;
struct Playout;
struct Store;

enum class LinkKind : std::uint8_t { mic, talk, dj };

/// The mixer inputs of a kind: their names' prefix, engine ids and number.
const LinkInputs& link_inputs(LinkKind kind);
/// The highest slot of a kind: 8 microphones, 4 DJ stations, 4 talkback links.
std::uint32_t link_highest_slot(LinkKind kind);
/// A slot as the query gives it: an optional "+" and decimal digits, else 1; forced into range.
std::uint32_t link_slot_param(std::optional<std::string_view> text, std::uint32_t highest);
/// The mixer input of a kind's slot: "mic:3", "dj:1".
std::string link_input(LinkKind kind, std::uint32_t slot);

/// Which computer links: the paired computer, or role and name for a studio window.
std::string link_identity(std::string_view role, std::string_view name,
                          const std::optional<std::string>& device_id);

/// The member of the "remotes" document that keeps, by input, the hash of the computer that
/// linked there last, so that a restart of the studio forgets none.
inline constexpr std::string_view kLastComputersKey = "lastComputers";

/// The computer that linked on each input last, also once it let go. A strip that one computer
/// left on air is not another one's to open: a newcomer finds it off air, while the same computer
/// coming back finds it as it was. Only the `sha256_hex` of an identity is kept, here and in the
/// store, since the identity may be a paired computer's id.
class LastComputers {
 public:
  /// Knows the inputs of that kind as the "remotes" document keeps them; any other member, and a
  /// value that is not a text, is passed over.
  void restore(const Json& remotes, LinkKind kind);
  /// Notes the computer now on the input; true when another one, or none known, was there last.
  bool newcomer(std::string_view input, std::string_view identity);
  /// The hash of the input's last computer; empty when none is known.
  std::string hash_on(std::string_view input) const;

 private:
  std::map<std::string, std::string, std::less<>> last_;
};

/// Stores the hash of the input's last computer in the "remotes" document, unless it is stored
/// already. `hash` reads it within the document's turn of writing, so that of two links that come
/// at once the newer one's lands last; an empty one stores nothing.
void last_computer_store(Store& store, std::string_view input,
                         const std::function<std::string()>& hash);

/// Who holds a microphone slot.
struct MicSlotEntry {
  std::string who;
  std::string identity;
  std::uint64_t conn_id = 0;
};

struct MicSlots {
  std::map<std::uint32_t, MicSlotEntry> held;
  LastComputers last;
};

/// Who a remote microphone link is, from its session.
struct MicCaller {
  /// The session's name as it came.
  std::string name;
  std::string role;
  /// Without control characters, at most 16 characters, trimmed; may be empty.
  std::string display;
  /// `link_identity`.
  std::string identity;
  /// The display name, else the role.
  std::string who;
};
MicCaller mic_caller(const std::string& role, const std::string& name,
                     const std::optional<std::string>& device_id);

struct MicClaim {
  std::uint32_t slot = 0;
  /// Another computer (or none known) held the slot last, so its strip must not air unasked.
  bool newcomer = true;
};
/// The requested slot when it is free or this computer's; else the lowest one this computer
/// holds, else the lowest free one; none when all eight are held by others.
std::optional<MicClaim> mic_slot_claim(MicSlots& slots, std::uint32_t requested,
                                       const MicSlotEntry& entry);

/// What a DJ station reported as on air.
struct DjLinkStatus {
  std::uint32_t slot = 0;
  std::string input;
  std::string who;
  bool connected = false;
  UnixMs since = 0;
  /// A `DjNowPlaying` object, or null.
  Json np;
};

/// The newest link on a DJ or talkback input owns it; an older one that still runs is ignored.
struct LinkOwner {
  std::uint64_t conn_id = 0;
  LinkKind kind = LinkKind::dj;
  /// The DJ station asks for the air.
  std::shared_ptr<const std::atomic<bool>> air;
};

struct LinkOwners {
  /// By input name ("dj:1", "talk:2").
  std::map<std::string, LinkOwner, std::less<>> by_input;
  /// Of the DJ inputs: talkback never reaches the air.
  LastComputers last;
};

/// A microphone strip whose computer went away: taken off air at `due` unless the slot is held.
struct MicWatch {
  Instant due;
  std::uint32_t slot = 0;
  std::string strip_id;
  std::string label;
};

/// One per studio, alive as long as the sockets that use it.
struct AudioLinks {
  /// Knows the last computer of each input as the store keeps them.
  AudioLinks(Playout& playout, Mixer& mixer);
  AudioLinks(const AudioLinks&) = delete;
  AudioLinks& operator=(const AudioLinks&) = delete;

  Playout& playout;
  Mixer& mixer;

  Notifier notifier() const;
  Logger& logger() const;
  Store& store() const;

  Guarded<MicSlots> mics;
  /// By slot; records are never removed.
  Guarded<std::map<std::uint32_t, DjLinkStatus>> djs;
  Guarded<LinkOwners> owners;
  Guarded<std::vector<MicWatch>> watches;

  std::atomic<std::uint64_t> next_conn_id = 1;
  /// Monitor taps have ids of their own, far from the recorder's.
  std::atomic<std::uint32_t> next_tap_id = 0x6D6F0000;
  std::atomic<int> monitors = 0;
};

/// A microphone sends mono; DJ stations and talkback send interleaved stereo.
inline constexpr std::uint32_t kMicChannels = 1;
inline constexpr std::uint32_t kDjChannels = 2;
/// The rings of the links: a second of microphone, three seconds of DJ station or talkback.
inline constexpr std::size_t kMicRingSamples = 48000;
inline constexpr std::size_t kDjRingSamples = 288000;

/// Writes one binary frame of 16-bit little-endian samples, interleaved over `channels`, into the
/// ring, whole or not at all. A trailing odd byte, and the samples of an unfinished last frame,
/// are ignored: they would swap the channels of everything after them. Safe on a network thread.
bool link_write_pcm(RingProducer& ring, std::string_view bytes, std::uint32_t channels);

/// Every link sends at the engine's rate.
inline constexpr std::uint32_t kLinkRate = 48000;

/// A copy of the strip on that input, if there is one.
std::optional<StripCfg> link_strip_on(AudioLinks& links, std::string_view input);
/// The strip on the input of a link that starts; a newcomer (`LastComputers`) finds it off air.
/// Called before the link's audio is attached, so that a newcomer is never heard on another
/// computer's switch.
std::optional<StripCfg> link_strip_found(AudioLinks& links, std::string_view input, bool newcomer);
/// Adds and stores a strip made for a link, with the processing of the preset it names; its id.
std::string link_strip_add(AudioLinks& links, StripCfg strip);

// ---- Remote microphones ----

struct MicLink {
  MicCaller caller;
  std::uint32_t slot = 0;
  std::uint64_t conn_id = 0;
  std::string input;
  std::string label;
  /// Empty when no strip could be made.
  std::string strip_id;
  bool self_air = false;
};

/// What a tally pass sends: a tally that changed at once, an unchanged one on every 20th pass.
class TallyChanges {
 public:
  std::optional<std::string> pass(std::string text);

 private:
  std::string last_sent_;
  std::uint32_t passes_ = 0;
};

/// The text frame of a link that found no free slot.
inline constexpr std::string_view kMicFullFrame = R"({"t":"full"})";

/// Attaches the slot's ring, finds or makes its strip, and says so; gives the hello frame.
std::string mic_link_start(AudioLinks& links, MicLink& link, bool newcomer, RingConsumer ring);
bool mic_slot_owned(AudioLinks& links, std::uint32_t slot, std::uint64_t conn_id);
/// The computer switches its strip on or off air, when it may.
void mic_link_set_live(AudioLinks& links, const MicLink& link, bool on);
/// The strip's state as the computer shows it, when it is to be sent.
std::optional<std::string> mic_tally_pass(AudioLinks& links, std::string_view input,
                                          TallyChanges& changes);
/// Lets go of the slot when the link still holds it, and watches its strip.
void mic_link_end(AudioLinks& links, const MicLink& link, Instant now);
/// Takes off air the strips of computers that did not come back in time.
void mic_watch_due(AudioLinks& links, Instant now);

// ---- DJ stations and talkback ----

struct DjLink {
  LinkKind kind = LinkKind::dj;
  std::uint32_t slot = 0;
  std::string who;
  /// `link_identity`.
  std::string identity;
  std::uint64_t conn_id = 0;
  std::string input;
  std::uint32_t engine_input = 0;
};

DjLink dj_link_new(LinkKind kind, std::uint32_t slot, std::string who, std::string identity,
                   std::uint64_t conn_id);
/// The link becomes the owner of its input, in place of an older one. True when it comes from
/// another computer than the DJ input's last one, so that its strip must not stay on air.
bool dj_link_claim(LinkOwners& owners, const DjLink& link,
                   std::shared_ptr<const std::atomic<bool>> air);
bool dj_link_owns(AudioLinks& links, const DjLink& link);
/// Attaches the link's ring and finds or makes its strip, off air for a newcomer; says so.
void dj_link_start(AudioLinks& links, const DjLink& link, bool newcomer, RingConsumer ring);
/// The station asks for the air, or gives it up; an overtaken link speaks for nobody.
void dj_link_set_air(AudioLinks& links, const DjLink& link, std::atomic<bool>& air, bool on);
/// A "np" frame's object (or anything else for nothing on air), as the studio keeps it.
Json dj_now_playing(const Json& np, UnixMs at);
/// Stores what the station reports; a new id is an event, and an as-run entry while on air.
void dj_link_np(AudioLinks& links, const DjLink& link, const Json& np);
/// The as-run entry of what the slot's station last reported, and now playing for a library
/// track.
void dj_np_record(AudioLinks& links, std::uint32_t slot);

struct DjTally {
  TallyChanges changes;
  bool was_on_air = false;
};
/// One pass of the tally and take-over loop; gives the text to send, if any.
std::optional<std::string> dj_tally_pass(AudioLinks& links, const DjLink& link, bool air,
                                         DjTally& tally);
void dj_link_end(AudioLinks& links, const DjLink& link);

/// The snapshot's "djs": every record, in slot order.
Json dj_links_snapshot(AudioLinks& links);
/// Who holds each microphone slot, for the snapshot's "mics".
std::map<std::uint32_t, std::string> mic_slot_holders(AudioLinks& links);

// ---- Monitor feeds ----

inline constexpr int kMaxMonitors = 16;

/// The programme, or the mix without the microphone of `minus_slot` (plus the producer's talkback
/// for studio and presenter listeners).
TapSource monitor_tap_source(AudioLinks& links, std::optional<std::uint32_t> minus_slot,
                             bool include_talkback);
/// Takes what the tap collected as one message of 16-bit stereo samples; a backlog of more than a
/// quarter of a second is cut to the newest 50 ms first. Empty when there is nothing. Safe on a
/// network thread.
std::string monitor_take(RingConsumer& ring);
std::int16_t monitor_sample(float value);
/// Gives the tap a new ring, in place of the one it had, and returns the ring's other end.
RingConsumer monitor_tap_set(AudioLinks& links, std::uint32_t tap_id, const TapSource& source);
void monitor_tap_remove(AudioLinks& links, std::uint32_t tap_id);

}  // namespace solvane
