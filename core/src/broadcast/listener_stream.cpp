/*
 * Turns a mount's chunks into gathered writes for one listener. serve repeats three steps: plan
 * lists the pieces due, an unfinished title block first, then the prefix, the chunk begun earlier
 * and the mount's next chunks; write_some takes as much as the connection accepts; commit moves
 * the listener's state on by exactly that many bytes. Pieces point into the listener's own buffers
 * and the round's view, so the view must live through serve, and a plan is good for one write
 * only.
 */
#include "broadcast/listener_stream.h"

#include "broadcast/icy.h"

namespace solvane {
namespace {

/// Rounds of writing in one call, for a listener whose due bytes fill more than one write.
constexpr int kMostWrites = 4;

// Listeners start as if this empty title had been sent, so they get single zero bytes until
// another is set.
const TitleBlockPtr& no_title() {
  static const TitleBlockPtr empty =
      std::make_shared<const TitleBlock>(TitleBlock{.block = icy_title_block("")});
  return empty;
}

const std::shared_ptr<const std::string>& unchanged_title_block() {
  static const auto zero = std::make_shared<const std::string>(1, '\0');
  return zero;
}

}  // namespace

StreamTitle::StreamTitle() : current_(no_title()) {}

void StreamTitle::set(std::string title) {
  auto block = std::make_shared<const TitleBlock>(
      TitleBlock{.title = title, .block = icy_title_block(title)});
  *current_.lock() = std::move(block);
}

TitleBlockPtr StreamTitle::current() const { return current_.copy(); }

ListenerStream::ListenerStream(ListenerTicket ticket, ListenerStart start, bool in_band_titles,
                               std::unique_ptr<http::BodyWriter> writer)
    : ticket_(std::move(ticket)),
      writer_(std::move(writer)),
      prefix_(std::move(start.prefix)),
      position_(start.position),
      at_(start.at),
      attempt_(start.attempt),
      in_band_titles_(in_band_titles),
      last_title_(no_title()) {}

// Works on its own copies of the interval count and the last title, since the write may take fewer
// bytes than planned; commit changes the listener's.
struct ListenerStream::Plan {
  WriteScratch& scratch;
  const TitleBlockPtr& title;
  std::uint32_t count;
  TitleBlockPtr last;
  std::size_t total = 0;

  bool has_room() const { return scratch.pieces.size() < kMaxPieces && total < kMaxWriteBytes; }
  void add(std::string_view bytes, WriteScratch::Kind kind, bool ends_source,
           const MountChunkPtr* chunk = nullptr) {
    scratch.pieces.push_back({.bytes = bytes,
                              .kind = kind,
                              .ends_source = ends_source,
                              .decision = SIZE_MAX,
                              .chunk = chunk});
    total += bytes.size();
  }
};

void ListenerStream::plan_audio(Plan& plan, std::string_view bytes, WriteScratch::Kind kind,
                                const MountChunkPtr* chunk) {
  if (!in_band_titles_) return plan.add(bytes, kind, true, chunk);
  while (!bytes.empty() && plan.has_room()) {
    // With 15000 bytes counted and 2500 to send, this cuts a piece of 1000, then comes the title
    // block, then a piece of 1500; only the last ends its source.
    const std::size_t take = std::min<std::size_t>(kIcyMetaInterval - plan.count, bytes.size());
    bytes.remove_prefix(take);
    plan.add(std::string_view(bytes.data() - take, take), kind, bytes.empty(), chunk);
    plan.count += static_cast<std::uint32_t>(take);
    if (plan.count < kIcyMetaInterval) continue;

    // The block is settled here, where its interval ends, whether or not it fits this write.
    plan.count = 0;
    // Compared by text, so setting the same title again sends just the zero byte.
    const bool changed = plan.last->title != plan.title->title;
    auto block = changed ? std::shared_ptr<const std::string>(plan.title, &plan.title->block)
                         : unchanged_title_block();
    if (changed) plan.last = plan.title;
    // Tied to the audio piece that ends the interval: commit makes the block meta_ once that piece
    // is written whole, and the next plan sends what is left of it.
    plan.scratch.pieces.back().decision = plan.scratch.decisions.size();
    plan.scratch.decisions.push_back({.block = block, .title = changed ? plan.title : nullptr});
    if (plan.has_room()) plan.add(*block, WriteScratch::Kind::meta, true);
  }
}

bool ListenerStream::plan(const MountView& view, const TitleBlockPtr& title,
                          WriteScratch& scratch) {
  scratch.pieces.clear();
  scratch.decisions.clear();
  Plan plan{.scratch = scratch, .title = title, .count = icy_count_, .last = last_title_};
  // Must come first: the player reads the next bytes as the rest of the block.
  if (meta_) plan.add(std::string_view(*meta_).substr(meta_at_), WriteScratch::Kind::meta, true);
  if (prefix_) {
    plan_audio(plan, std::string_view(*prefix_).substr(prefix_at_), WriteScratch::Kind::prefix);
  }
  std::uint64_t seq = position_.seq;
  // A chunk sent in part is finished even when it has left the mount, as current_ keeps it alive;
  // skipping never breaks off inside it.
  if (current_) {
    plan_audio(plan, std::string_view(current_->bytes).substr(position_.offset),
               WriteScratch::Kind::chunk, &current_);
    ++seq;
  }
  std::uint64_t next = seq;
  std::uint64_t attempt = attempt_;
  // What has left the mount is skipped: the oldest chunk held comes next.
  for (seq = std::max(seq, view.first_seq); seq < view.end_seq() && plan.has_room(); ++seq) {
    const MountChunkPtr& chunk = view.chunks[seq - view.first_seq];
    // Say 40 is expected and 55 is the oldest held, a header of another attempt: 55 is passed over
    // without moving next, so 56 still counts as skipped to and gets the full headers first.
    if (seq != next && chunk->attempt != attempt) {
      // Skipped into another encoder attempt, perhaps past some of its header pages: a player
      // needs them all before its audio, in a write of their own.
      if (chunk->header) continue;
      if (!scratch.pieces.empty()) break;
      if (chunk->headers) {
        prefix_ = chunk->headers;
        prefix_at_ = 0;
        plan_audio(plan, *prefix_, WriteScratch::Kind::prefix);
      }
      // Set before the write, so that a plan made again after a stalled one doesn't load the
      // headers twice.
      attempt_ = chunk->attempt;
    }
    attempt = chunk->attempt;
    next = seq + 1;
    plan_audio(plan, chunk->bytes, WriteScratch::Kind::chunk, &chunk);
  }
  scratch.bytes.clear();
  for (const auto& piece : scratch.pieces) scratch.bytes.push_back(piece.bytes);
  return seq < view.end_seq();
}

void ListenerStream::commit(std::size_t written, const WriteScratch& scratch) {
  using Kind = WriteScratch::Kind;
  for (const auto& piece : scratch.pieces) {
    const std::size_t take = std::min(written, piece.bytes.size());
    written -= take;
    const bool whole = take == piece.bytes.size();
    // An empty piece counts as whole and still ends its source; an untouched one stops the walk.
    if (take == 0 && !whole) return;
    switch (piece.kind) {
      case Kind::meta:
        meta_at_ += take;
        if (meta_at_ == meta_->size()) {
          meta_ = nullptr;
          meta_at_ = 0;
        }
        break;
      case Kind::prefix:
        prefix_at_ += take;
        if (whole && piece.ends_source) {
          prefix_ = nullptr;
          prefix_at_ = 0;
        }
        break;
      case Kind::chunk: {
        const MountChunkPtr& chunk = *piece.chunk;
        // The first bytes of a chunk out of sequence settle the skip: with at_ at 400000 and the
        // chunk beginning at 460000, 60000 bytes were passed over.
        if (chunk->seq != position_.seq) {
          skipped_ += chunk->begins_at - at_;
          ++skips_;
          position_ = {.seq = chunk->seq};
        }
        attempt_ = chunk->attempt;
        audio_written_ += take;
        position_.offset += take;
        at_ = chunk->begins_at + position_.offset;
        if (whole && piece.ends_source) {
          // chunk may refer to current_ itself, so its number is read before current_ is cleared.
          position_ = {.seq = chunk->seq + 1};
          current_ = nullptr;
        } else if (current_ != chunk) {
          current_ = chunk;
        }
        break;
      }
    }
    if (piece.kind != Kind::meta && in_band_titles_) icy_count_ += static_cast<std::uint32_t>(take);
    if (!whole) return;
    if (piece.decision != SIZE_MAX) {
      const auto& decision = scratch.decisions[piece.decision];
      icy_count_ = 0;
      meta_ = decision.block;
      meta_at_ = 0;
      if (decision.title) last_title_ = decision.title;
    }
  }
}

ListenerStream::Outcome ListenerStream::serve(const MountView& view, const TitleBlockPtr& title,
                                              WriteScratch& scratch) {
  if (view.closed) return Outcome::done;
  for (int round = 0; round < kMostWrites; ++round) {
    const bool more = plan(view, title, scratch);
    if (scratch.pieces.empty()) return Outcome::caught_up;
    std::size_t due = 0;
    for (const auto bytes : scratch.bytes) due += bytes.size();
    const auto written = writer_->write_some(scratch.bytes);
    if (!written) return Outcome::done;
    if (*written == 0) return Outcome::stalled;
    written_ += *written;
    commit(*written, scratch);
    if (*written < due) return Outcome::behind;
    if (!more) {
      skipped_ = 0;
      return Outcome::caught_up;
    }
  }
  // More is due after kMostWrites full writes: the rest waits for a later round, so one listener
  // can't hold up the others.
  return Outcome::behind;
}

Duration ListenerStream::behind(const MountView& view, std::uint64_t held) const {
  std::uint64_t newest = at_;
  if (!view.chunks.empty()) {
    newest = std::max(newest, view.chunks.back()->begins_at + view.chunks.back()->bytes.size());
  }
  // Titles and header pages held count as audio: a few bytes in thousands.
  const std::uint64_t bytes = newest - at_ + held + skipped_;
  const auto bits_a_millisecond =
      static_cast<std::uint64_t>(std::max<std::int64_t>(mount().cfg.bitrate, 8));  // kbit/s
  // At 128 kbit/s, 160000 bytes make 10000 ms. The floor of 8 above rules out a division by zero.
  return std::chrono::milliseconds(8 * bytes / bits_a_millisecond);
}

bool ListenerStream::check_peer(const MountView& view, bool due, Instant now) {
  // The head, written before the body, may still be held too.
  const std::uint64_t held = std::min<std::uint64_t>(writer_->unacknowledged(), written_);
  const Duration lag = behind(view, held);
  const std::uint64_t lag_ms =
      lag < kKeepsUpWithin
          ? 0
          : static_cast<std::uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(lag).count());
  place().lag_ms = lag_ms;
  writer_->set_lag(lag_ms);
  // held never exceeds written_, so the difference, what the peer has really taken, cannot wrap.
  return !taking.given_up(written_ - held, due || held > 0, now);
}

}  // namespace solvane
