#pragma once

// The playout automation: the rundown, the two programme decks and the changes between them.
//
// Everything here runs under the automation lock (`Playout::state`), which its callers take
// around a whole operation: the "automation" tick, the "engine-events" thread and the screens'
// requests. Inside it the store, library and logger locks are taken briefly, never the other way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/deck_status.h"
#include "audio/engine_commands.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json.h"
#include "base/result.h"
#include "library/library.h"
#include "logger/notifier.h"
#include "store/store.h"

namespace solvane {

/// One entry of the rundown. Its JSON keys are those of the "session" document.
struct Item {
  std::string uid;
  /// "track", "stop", "note" or "category".
  std::string type;
  std::string track_id;
  std::string category;
  std::string text;
  /// "queued", "playing", "done" or "error".
  std::string state;
  /// Added by the Auto-DJ.
  bool auto_added = false;
  std::string source;
  UnixMs started_at = 0;
  Json ad = nullptr;
};

struct DeckSlot {
  /// The library record as it was when the item started.
  Track track;
  std::string uid;
  std::string source;
  std::shared_ptr<DeckStatus> status;
};

enum class TransitionKind : std::uint8_t { automatic, forced, none };

/// A deck change that waits for the new deck's decoder.
struct Transition {
  Instant started;
  std::size_t old_deck = 0;
  float fade_out = 0;
  TransitionKind kind = TransitionKind::none;
  std::size_t new_deck = 0;
  float fade_in = 0;
};

struct Automation {
  std::optional<std::size_t> current_deck;
  std::array<std::optional<DeckSlot>, kDeckCount> decks;
  std::vector<Item> rundown;
  /// "auto" or "assist".
  std::string mode = "auto";
  std::string show;
  std::optional<std::string> live_show;
  std::optional<Transition> pending;
  /// When the Auto-DJ last picked each track since the start.
  std::map<std::string, UnixMs> session_plays;
  std::uint64_t rotation_pos = 0;
  std::uint64_t autodj_count = 0;
  bool paused = false;
  bool dj_on_air = false;
  bool dj_handover_pending = false;
  bool changed = true;
};

/// Starts a decoder for a deck: `deck_load`, or a stand-in.
using DeckLoader = std::function<RingConsumer(const std::string& path, double start_seconds,
                                              std::shared_ptr<DeckStatus> status)>;

/// What the automation uses of the rest of the studio.
struct PlayoutLinks {
  Store& store;
  LibraryState& library;
  Notifier notifier;
  EngineCommands& engine;
  const Clock& clock;
  DeckLoader load_deck;
  /// A track went on air and is not a jingle, an id, a sweeper or an advert.
  std::function<void(const Track& track, const std::string& show)> now_playing;
  /// A jingle, an id, a sweeper or an advert went on air: now playing stays, the radiotext not.
  std::function<void(const Track& track, const std::string& show)> short_on_air;
};

/// The automation state with its lock, and what it works with.
struct Playout {
  explicit Playout(PlayoutLinks links) : links(std::move(links)) {}
  PlayoutLinks links;
  Guarded<Automation> state;
  /// Makes the session's savers take turns from building it to storing it, so that a session built
  /// earlier never replaces one built later. Taken before `state`, and never while writing files;
  /// the tick only tries it, so that requests saving one after another never hold it up.
  std::mutex session_turn;
  /// The "session" document as the studio found it at its start: what recovery resumes, though a
  /// request may have saved another before recovery runs. Set before the threads start.
  Json session_at_start;
};

// ---- Items and the rundown ----

std::string rundown_new_uid();
/// A new, queued item from what a screen, a schedule or a break sends. Texts are cut to size.
Item rundown_item_from_json(const Json& value);
/// The most items one request adds to the rundown.
inline constexpr std::size_t kMostItemsAtOnce = 5000;
/// At most the first `kMostItemsAtOnce` elements of an array.
std::vector<Item> rundown_restore_items(const Json& value);
Json item_to_json(const Item& item);
/// Nothing when a key has the wrong type.
std::optional<Item> rundown_item_deserialize(const Json& value);

/// The rundown holds at most 10,000 items: played ones give way oldest first, and an insert for a
/// request that would leave more to play throws `TooLargeToStore` and changes nothing.
void rundown_insert_items(Automation& automation, std::vector<Item> items,
                          std::optional<std::size_t> at);
void rundown_queue_next(Automation& automation, std::vector<Item> items);
void rundown_remove_item(Automation& automation, std::string_view uid);
void rundown_move_item(Automation& automation, std::string_view uid, std::size_t to);
void rundown_requeue_item(Automation& automation, std::string_view uid);
void rundown_clear_played(Automation& automation);
/// Lets go of the oldest played items beyond what a saved session holds, so that a station left
/// on Auto-DJ for weeks keeps a rundown, and a snapshot for every screen, of bounded size.
void rundown_forget_played(Automation& automation);
void rundown_clear_upcoming(Automation& automation);
/// The "session" document's content.
Json rundown_save(const Automation& automation, UnixMs now);
/// Takes the rundown, mode and show of a stored "session" document.
void rundown_load(Automation& automation, const Json& session);

/// The index of the item on the current deck.
std::optional<std::size_t> rundown_current_index(const Automation& automation);

// ---- Decks ----

struct CrossfadeSettings {
  float seconds = 3.0F;
  float jingle_overlap = 0.4F;
  bool fade_in_next = false;
  float stop_fade = 1.5F;
};
CrossfadeSettings crossfade_settings(const Store& store);
float crossfade_for_item(const PlayoutLinks& links, std::string_view outgoing_kind,
                         const Item& next);

std::optional<std::size_t> rundown_next_playable(const Automation& automation);
Result<> automation_play_next(Automation& automation, const PlayoutLinks& links,
                              std::string_view source, std::optional<float> fade_override,
                              double start_offset);
void automation_deck_finished(Automation& automation, const PlayoutLinks& links, std::size_t deck);
void automation_stop_deck(Automation& automation, const PlayoutLinks& links, bool quick);
void automation_set_paused(Automation& automation, const PlayoutLinks& links, bool paused);
void rundown_finish_item(Automation& automation, const PlayoutLinks& links, std::size_t deck,
                         std::string_view result);
void asrun_item_entry(Logger& logger, const Item& item, const Track* track, double played_seconds,
                      std::string_view status, UnixMs now);

/// For a deck that no longer sounds while its item is still "playing": the item ends ("skipped"
/// with over 2 s left, else "aired") and the deck is unloaded, so nothing stays on a dead deck.
void automation_finish_silent_deck(Automation& automation, const PlayoutLinks& links,
                                   std::size_t deck);
/// Seconds left of a slot's track, to its cue-out or its end.
double deck_remaining(const DeckSlot& slot);
/// The most of a track, in seconds before its end, that an automatic segue may overlap: half of
/// it from its cue-in. Each item is heard for at least half its length before the next starts,
/// or a track shorter than its crossfade would hand on to the next at once, and that one to the
/// next, through every item the Auto-DJ can add.
double longest_segue(const Track& track);
/// The fade of an automatic segue out of a track into the next item: the crossfade for their
/// kinds, held to `longest_segue`.
float automatic_segue_fade(const PlayoutLinks& links, const Track& outgoing, const Item& next);
/// Whether a deck's state is playing.
bool deck_plays(const Automation& automation, std::size_t deck);

// ---- The tick's share ----

/// Segues, cue-out points, refills and the completion of a pending deck change.
void automation_deck_step(Automation& automation, const PlayoutLinks& links);

// ---- Auto-DJ ----

bool autodj_refill(Automation& automation, const PlayoutLinks& links);
/// Whether the Auto-DJ switch is on (it refills only in the "auto" mode besides).
bool autodj_enabled(const PlayoutLinks& links);
/// `to_append` holds the items a refill has picked and will append to the rundown: the artist
/// rule counts them as the rundown's last items.
std::optional<std::string> autodj_pick(Automation& automation, const PlayoutLinks& links,
                                       const std::optional<std::string>& category, bool jingle,
                                       std::span<const Item> to_append = {});

// ---- Hand-over and backup ----

/// The dead-air watch's backup audio: when nothing playable is queued the Auto-DJ is switched on
/// (and the mode "auto"), then the next item starts with a 1 s fade, over any STOP marker.
void automation_backup_audio(Automation& automation, const PlayoutLinks& links);

/// A DJ station takes the programme (on air) or gives it back. Taking it stops the deck at once
/// with a quick fade, or with `at_end` lets the track on air finish first; giving it back starts
/// the next item in mode "auto", fading in over settings "dj" "resumeFade" (2 s). Repeated calls
/// with nothing to change do nothing.
void automation_dj_on_air(Automation& automation, const PlayoutLinks& links, bool on_air,
                          bool at_end);

// ---- Recovery ----

/// Puts the saved rundown back where it would be by now. True when it handed the programme to
/// `automation_play_next`.
bool automation_resume(Automation& automation, const PlayoutLinks& links, const Json& session);
/// What every exit of recovery leaves behind: an item "playing" on no deck is over.
void automation_settle_orphans(Automation& automation);

/// Builds the "session" document under the automation lock and stores it after.
void playout_save_session(Playout& playout);
/// The same, unless another save is under way: that one is as new, and the tick must not wait.
void playout_try_save_session(Playout& playout);
/// Saves the session and writes it to its file before it returns, holding no lock of the
/// automation meanwhile: for an operator's choice of what goes on air (the mode, the decks, the
/// rundown), which a crash before the next periodic save would otherwise undo. What goes wrong on
/// the disk is reported by the store, which keeps the session and tries again.
void playout_save_session_now(Playout& playout);

/// What the studio snapshot takes of the automation under its lock: a copy of the rundown, whose
/// text is built once the lock is let go (ten thousand items take tens of milliseconds, which the
/// tick must not wait for), and the decks, the mode and the show as they stand.
struct AutomationPicture {
  std::vector<Item> rundown;
  Json rest = Json::object();
};
AutomationPicture automation_picture(const Automation& automation);
/// The automation's keys of the studio snapshot: the rundown, the decks, the mode and the show.
Json automation_snapshot(AutomationPicture picture);

}  // namespace solvane
