#pragma once

// All that others make the studio hold, in one table: the total, sized to the station, and the
// shares that nest in it. Every budget of the runtime and of the modules above is made from a row
// here, and a budget made from a share takes what it holds from the one it nests in as well
// (`ByteBudget`'s parent), so that the nesting holds while the studio runs, not only on paper.
//
// What is built once and sent to many (a listing, the snapshot, a page of the guide) is counted
// once, by its maker. The reading shares at the end count every message whole for each socket or
// connection that holds it, shared or not: they bound how far one computer or address may fall
// behind, not memory, which the nested shares bound.

#include <cstddef>

namespace solvane::http {

/// A number of bytes that some of the studio's peers may make it hold.
struct Share {
  std::size_t bytes = 0;

  /// `numerator` / `denominator` of it.
  constexpr Share part(std::size_t numerator, std::size_t denominator) const {
    return {bytes / denominator * numerator};
  }
  friend constexpr Share operator+(Share a, Share b) { return {a.bytes + b.bytes}; }
  /// What is left of `a` once `b` is taken; the build fails where `b` does not fit.
  friend constexpr Share operator-(Share a, Share b) {
    return b.bytes <= a.bytes ? Share{a.bytes - b.bytes} : throw "a share larger than its whole";
  }
  friend constexpr bool operator<=(Share a, Share b) { return a.bytes <= b.bytes; }
};

inline constexpr Share kMiB{std::size_t{1} << 20};
constexpr Share operator*(std::size_t times, Share share) { return {times * share.bytes}; }

/// Everything others make the studio hold at once, whatever mix of paired computers and strangers
/// asks: well within what a computer that runs a studio can give besides the air.
inline constexpr Share kHeldForPeers = 464 * kMiB;

// What peers send: request bodies, unfinished socket messages and those that wait for their answer.
inline constexpr Share kFromPeers = 160 * kMiB;
/// A screen socket's largest message.
inline constexpr Share kLargestMessage = 64 * kMiB;
/// The messages of one computer's sockets together: its largest message with its parsed form, when
/// it is made of long texts (a playlist of 5,000 items with notes of several kilobytes).
inline constexpr Share kOneComputerSends = 2 * kLargestMessage + 8 * kMiB;
/// Request bodies, of at most 2 MiB each, which anyone may send: never so many that the station's
/// own sockets are left without room.
inline constexpr Share kBodies = 24 * kMiB;
/// Of which one address's: room for the largest body while its buffer grows to twice its 2 MiB,
/// so that a body past that length is told it is too large, not that the studio is too busy.
inline constexpr Share kBodiesOfOneAddress = kBodies.part(1, 4);

// What the studio holds for peers to read and they have not yet taken.
inline constexpr Share kForPeers = kHeldForPeers - kFromPeers;
/// What is built once for every screen and shared: the largest real boot's listings (50,000 tracks
/// and 200 playlists of 5,000 items, 91 MB), the snapshot and the events' window. It takes no
/// budget of its own: it is what the others leave free.
inline constexpr Share kLargestRealBoot = 96 * kMiB;
inline constexpr Share kShared = kLargestRealBoot + 16 * kMiB;
/// What the paired computers' own replies and reports hold together, while they are made and until
/// they are read.
inline constexpr Share kPairedComputers = 128 * kMiB;
/// Of which one computer's: the largest reply a real station asks for (a range of 50,000 rows,
/// built as values, some 100 MB) with room to spare.
inline constexpr Share kOneComputer = 112 * kMiB;
/// What the listener port and unpaired peers are sent: the guide's documents (a week's page of a
/// busy schedule is 13 MB), stream segments, pages; for all networks together.
inline constexpr Share kStrangers = kForPeers - kShared - kPairedComputers;

static_assert(kFromPeers + kForPeers <= kHeldForPeers);
static_assert(kBodies + kOneComputerSends <= kFromPeers);
static_assert(4 * kMiB <= kBodiesOfOneAddress);
static_assert(kLargestMessage <= kOneComputerSends);
static_assert(kShared + kPairedComputers + kStrangers <= kForPeers);
static_assert(kOneComputer <= kPairedComputers);
static_assert(4 * (13 * kMiB) <= kStrangers, "four of the largest guide pages at once");

// Reading shares, every message counted whole for each holder.
/// The windows that one computer really opens at once: the studio's own six (studio, presenter,
/// sound lab, library, playlists, scheduler), more than a DJ computer's tabs.
inline constexpr std::size_t kWindowsOpenedAtOnce = 6;
/// What the boots of one computer's screens may be sent at once until they are read, so that the
/// windows it opens together boot together; a boot beyond it waits for an earlier one to be read.
inline constexpr Share kBootsOfOneComputer = kWindowsOpenedAtOnce * kLargestRealBoot;
/// What one computer's sockets are sent and it has not read: its boots, and the events and replies
/// that follow them.
inline constexpr Share kReadByOneComputer = kBootsOfOneComputer + 64 * kMiB;
/// What one address is sent over HTTP and has not read: a crowd behind one address reading the
/// same large page of the guide.
inline constexpr Share kReadByOneAddress = 256 * kMiB;

static_assert(kBootsOfOneComputer + kOneComputer.part(1, 2) <= kReadByOneComputer);

}  // namespace solvane::http
