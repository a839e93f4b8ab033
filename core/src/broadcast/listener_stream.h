#pragma once

// One listener's response body: where it stands in its mount's stream, and the in-band titles it
// has sent. Its sender owns it and is the only thread that touches it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/guarded.h"
#include "broadcast/mount.h"
#include "http/message.h"
#include "http/take_watch.h"

namespace solvane {

/// A title and the metadata block that carries it.
struct TitleBlock {
  std::string title;
  std::string block;
};
using TitleBlockPtr = std::shared_ptr<const TitleBlock>;

/// The title that streams carry now. Any thread.
class StreamTitle {
 public:
  StreamTitle();
  void set(std::string title);
  TitleBlockPtr current() const;

 private:
  Guarded<TitleBlockPtr> current_;
};

/// Counts a listener in its mount from the answer until its body goes, or until its place is
/// given to a newcomer.
class ListenerTicket {
 public:
  ListenerTicket() = default;
  /// Counts the listener in.
  explicit ListenerTicket(std::shared_ptr<Mount> mount, std::string network = {})
      : mount_(std::move(mount)), place_(mount_->count_listener(std::move(network))) {}
  ListenerTicket(ListenerTicket&&) = default;
  ListenerTicket& operator=(ListenerTicket&&) = default;
  ~ListenerTicket() {
    if (mount_) mount_->uncount_listener(*place_);
  }
  const std::shared_ptr<Mount>& mount() const { return mount_; }
  ListenerPlace& place() const { return *place_; }

 private:
  std::shared_ptr<Mount> mount_;
  std::shared_ptr<ListenerPlace> place_;
};

/// What one write of a listener is built in; a sender keeps one and lends it to each listener.
struct WriteScratch {
  enum class Kind : std::uint8_t { prefix, chunk, meta };
  struct Piece {
    std::string_view bytes;
    Kind kind;
    /// The last piece of its chunk or prefix.
    bool ends_source;
    /// For an audio piece that completes a metadata interval: the block that follows it.
    std::size_t decision;
    /// For a piece of a chunk: the chunk.
    const MountChunkPtr* chunk;
  };
  struct Decision {
    std::shared_ptr<const std::string> block;
    TitleBlockPtr title;
  };
  std::vector<Piece> pieces;
  std::vector<std::string_view> bytes;
  std::vector<Decision> decisions;
};

using http::TakeWatch;

class ListenerStream {
 public:
  /// At most this many pieces and bytes go into one write.
  static constexpr std::size_t kMaxPieces = 64;
  static constexpr std::size_t kMaxWriteBytes = 256 << 10;
  /// A listener this close to the live stream keeps up, as a player that buffers a few seconds
  /// does: it counts as 0 behind.
  static constexpr Duration kKeepsUpWithin = 10s;

  ListenerStream(ListenerTicket ticket, ListenerStart start, bool in_band_titles,
                 std::unique_ptr<http::BodyWriter> writer);

  enum class Outcome : std::uint8_t {
    /// Everything due was written, or nothing was due.
    caught_up,
    /// The connection took only part: the listener reads slowly.
    behind,
    /// The connection took nothing: the listener reads slowly, or not at all.
    stalled,
    /// The listener is gone, or its mount was replaced.
    done,
  };
  /// Writes what is due from `view`, which must be of this listener's mount, without waiting. A
  /// listener whose next audio has left the mount finishes the chunk it is in, then goes on with
  /// the oldest chunk held: what it missed is skipped, its stream stays whole frames or pages, and
  /// for Ogg it gets the header pages of the attempt it skips into.
  Outcome serve(const MountView& view, const TitleBlockPtr& title, WriteScratch& scratch);

  const Mount& mount() const { return *ticket_.mount(); }
  ListenerPlace& place() const { return ticket_.place(); }
  http::BodyWriter& writer() { return *writer_; }

  /// Looks at the peer: tells its place and its connection how far behind the live stream it is,
  /// and gives whether it keeps its place. However slowly it reads it does, until it has taken
  /// nothing of what waited for it for `TakeWatch::kLongestIdle` (an encoder that is silent for
  /// a while makes no one wait). Only what the system says the peer took counts, not what it
  /// holds for it: a peer that reads little or nothing fills the system's buffers first. `due`:
  /// whether more was due than the last write took.
  bool check_peer(const MountView& view, bool due, Instant now);

  /// How far behind the live stream the peer was at the last check; 0 within `kKeepsUpWithin`.
  /// The audio it skipped counts until it keeps up again.
  std::uint64_t lag_ms() const { return place().lag_ms.load(); }
  /// How often it went on past audio that had left the mount.
  std::uint64_t skips() const { return skips_; }

  /// The sender's own notes.
  Instant next_try{};
  Instant last_check{};
  TakeWatch taking;

  /// Builds the pieces due, in `scratch`, and tells whether more is due than they hold; public
  /// for tests.
  bool plan(const MountView& view, const TitleBlockPtr& title, WriteScratch& scratch);
  /// Moves past the first `written` bytes of the planned pieces.
  void commit(std::size_t written, const WriteScratch& scratch);

 private:
  struct Plan;
  void plan_audio(Plan& plan, std::string_view bytes, WriteScratch::Kind kind,
                  const MountChunkPtr* chunk = nullptr);
  /// How far the audio the peer took is behind the newest of `view`, when the system still holds
  /// `held` bytes of what was written for it.
  Duration behind(const MountView& view, std::uint64_t held) const;

  ListenerTicket ticket_;
  std::unique_ptr<http::BodyWriter> writer_;
  std::shared_ptr<const std::string> prefix_;
  std::size_t prefix_at_ = 0;
  StreamPosition position_;
  /// The chunk at `position_` while it is sent in part, so that it is finished even once it has
  /// left the mount.
  MountChunkPtr current_;
  /// Where `position_` stands among all the bytes of the mount, and the bytes skipped since the
  /// listener last kept up.
  std::uint64_t at_;
  std::uint64_t skipped_ = 0;
  std::uint64_t skips_ = 0;
  /// The encoder attempt whose pages it sends (Ogg only).
  std::uint64_t attempt_;
  const bool in_band_titles_;
  /// Audio bytes since the last metadata block.
  std::uint32_t icy_count_ = 0;
  /// A block begun but not yet written whole.
  std::shared_ptr<const std::string> meta_;
  std::size_t meta_at_ = 0;
  TitleBlockPtr last_title_;
  /// All that the connection took, and of it the mount's own bytes.
  std::uint64_t written_ = 0;
  std::uint64_t audio_written_ = 0;
};

}  // namespace solvane
