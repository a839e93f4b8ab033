#pragma once

// One running mount: the encoded stream that its encoder writes, kept as shared chunks that
// every listener of the mount sends without a copy of its own.
//
// The encoder's reader thread publishes; any thread starts listeners and takes views.

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "broadcast/audio_frames.h"
#include "broadcast/ogg_pages.h"
#include "broadcast/server_config.h"

namespace solvane {

struct MountChunk {
  std::string bytes;
  /// Ogg header pages, which a late listener gets first in `ListenerStart::prefix` instead.
  bool header = false;
  /// Its number, where its first byte stands among all the bytes of the mount, and when it came.
  std::uint64_t seq = 0;
  std::uint64_t begins_at = 0;
  Instant published{};
  /// For Ogg: the first chunk of the encoder attempt it belongs to, and for audio that attempt's
  /// header pages, which a listener who skips into it from another attempt needs first.
  std::uint64_t attempt = 0;
  std::shared_ptr<const std::string> headers;
};
using MountChunkPtr = std::shared_ptr<const MountChunk>;

/// A place in a mount's stream: the chunk's number and a byte within it.
struct StreamPosition {
  std::uint64_t seq = 0;
  std::size_t offset = 0;
};

/// Where a new listener begins.
struct ListenerStart {
  /// The header pages of the encoder's current attempt, for an Ogg mount; else null.
  std::shared_ptr<const std::string> prefix;
  StreamPosition position;
  /// Where `position` stands among all the bytes of the mount.
  std::uint64_t at = 0;
  /// The encoder attempt whose header pages `prefix` holds (Ogg only).
  std::uint64_t attempt = 0;
};

/// The chunks a mount holds, as a sender took them.
struct MountView {
  std::uint64_t first_seq = 0;
  std::vector<MountChunkPtr> chunks;
  bool closed = false;

  std::uint64_t end_seq() const { return first_seq + chunks.size(); }
  /// The chunk that holds the byte at `at` among all the bytes of the mount; null when the view
  /// no longer holds it, or does not hold it yet.
  const MountChunk* chunk_holding(std::uint64_t at) const;
};

/// One listener's place among its mount's: how far behind the live stream it is, and whether it
/// was let go to make room for a newcomer. Any thread.
struct ListenerPlace {
  explicit ListenerPlace(std::string network = {}) : network(std::move(network)) {}

  /// The network it listens from, for sharing the places fairly between networks.
  const std::string network;
  /// Its sender's latest word on it; 0 while it keeps up.
  std::atomic<std::uint64_t> lag_ms = 0;
  /// Its place went to a newcomer: its sender ends its response.
  std::atomic<bool> let_go = false;
};

class Mount {
 public:
  /// The newest audio a mount holds for its listeners (about half a megabyte at 128 kbit/s). A
  /// listener who falls further behind loses what left and goes on with the oldest chunk held.
  static constexpr Duration kHeldAudio = 40s;
  /// What a new listener gets at once.
  static constexpr std::size_t kRecentBytes = 65536;

  /// `listeners_changed` is told of every listener who comes or goes.
  explicit Mount(MountCfg cfg, std::function<void()> listeners_changed = {});

  const MountCfg cfg;
  const MountCodec codec;
  const std::function<void()> listeners_changed;
  /// Listeners whose response is under way; the peak only ever rises.
  std::atomic<std::uint64_t> listeners = 0;
  std::atomic<std::uint64_t> peak = 0;

  /// The encoder's output, from its one reader thread. Chunks hold whole frames, or whole pages
  /// for Ogg, and the first pages of an attempt (those before any audio) become its header pages;
  /// a new attempt's listeners start with it. `now`: when the bytes came.
  void publish(std::string_view bytes, Instant now = monotonic_now());
  /// The encoder's attempt has ended, from the publishing thread: a frame or page it left
  /// incomplete is dropped, never joined to the next attempt's first bytes.
  void end_attempt();
  /// The newest bytes, from a frame or page boundary, so that a player can begin at once.
  ListenerStart start() const;
  void view(MountView& into) const;
  /// Its encoder is gone: its listeners' responses end.
  void close();
  bool closed() const;

  /// One more listener, or one fewer; the peak follows. A place is uncounted once, whether by
  /// `uncount_listener` or `let_go`.
  std::shared_ptr<ListenerPlace> count_listener(std::string network = {});
  void uncount_listener(const ListenerPlace& place);
  /// The places of its listeners now.
  std::vector<std::shared_ptr<ListenerPlace>> places() const;
  /// Gives the listener's place up at once; its sender ends its response.
  void let_go(ListenerPlace& place);

 private:
  struct Ring {
    std::deque<MountChunkPtr> chunks;
    std::uint64_t first_seq = 0;
    std::size_t bytes = 0;
    /// All the bytes the mount was ever given.
    std::uint64_t end_at = 0;
    /// The first chunk of the encoder attempt now running (Ogg only).
    std::uint64_t attempt_seq = 0;
    std::shared_ptr<const std::string> headers;
    bool collecting_headers = false;
    bool closed = false;

    std::uint64_t end_seq() const { return first_seq + chunks.size(); }
    void push(MountChunk chunk, Instant now);
  };

  void publish_pages(std::vector<OggPage> pages, Instant now);

  Guarded<Ring> ring_;
  /// Only the publishing thread touches them.
  OggPageSplitter pages_;
  AudioFrameSplitter frames_;
  Guarded<std::vector<std::shared_ptr<ListenerPlace>>> places_;
};

}  // namespace solvane
