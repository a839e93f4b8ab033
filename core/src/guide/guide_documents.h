#pragma once

// The programme guide as requests get it: each document built once for each version of the
// schedule and shared by every request that asks for the same while anyone holds it, however
// many ask at once. A crowd of listeners asking for the feed costs one build, holds no lock that
// the tick takes, holds the bytes once, and waits for its documents without a thread. Any thread
// may call it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "http/budget.h"
#include "http/shares.h"
#include "scheduler/schedule.h"

namespace solvane {

/// Documents built once for each version and key, and shared. Built on threads of its own, a few
/// at a time, the networks that wait for builds taking turns; a request for one that is being
/// built, that waits for its turn to be built or for room, is a queued callback, not a waiting
/// thread. What is kept for later is bounded in number and in bytes, the least recently asked going
/// first, and a document that has left it is still shared for as long as anyone holds it. Each
/// network (`http::network_of`) holds at most its share of distinct documents, counted from the
/// moment their build is queued until the last holder lets them go, so that a crowd asking for
/// every week in turn cannot make the studio hold them all. Any thread may call it.
class SharedDocuments {
 public:
  /// Makes the document, taking its room before it makes it; null when there is no room. Runs on
  /// one of the builders' threads.
  using Build = std::function<http::SharedBytes()>;
  /// Given the document, or null when there was no room for it and nothing to wait for, or its
  /// build failed. Called once, from any thread, never with a lock of this class held.
  using Done = std::function<void(http::SharedBytes)>;

  /// Documents kept for later at most, and their bytes at most, besides the one asked for last:
  /// half of strangers' share, whose other half is for what they read. Those that nobody reads
  /// give way to a build that finds no room.
  static constexpr std::size_t kMostKept = 16;
  static constexpr std::size_t kMostKeptBytes = http::kStrangers.part(1, 2).bytes;
  /// Documents built at once at most: each takes a processor and its own bytes while it is made.
  static constexpr std::size_t kMostBuildsAtOnce = 2;
  /// Distinct documents that the requests of one network make the studio hold at most: more than
  /// the forms of a week that one listener's pages and apps ask for together.
  static constexpr std::size_t kMostPerNetwork = 8;

  /// `thread_name` names the builders' threads.
  explicit SharedDocuments(const std::string& thread_name = "documents");
  /// Waits for the builds under way; requests still waiting are answered 500 by their connections.
  ~SharedDocuments();
  SharedDocuments(const SharedDocuments&) = delete;
  SharedDocuments& operator=(const SharedDocuments&) = delete;

  /// Gives `done` the document under `key` for `version`: the one kept or still held, else the
  /// one being built, else the one `build` makes for `network` once the network has room for
  /// another document, a builder is free and the budget that `build` takes from has room.
  /// Requests made from an older version than the newest asked for get a build of their own.
  void get(std::uint64_t version, const std::string& key, const std::string& network, Build build,
           Done done);

  /// How many documents were built, for the studio's figures.
  std::uint64_t builds() const;

  struct State;
  struct Record;

 private:
  std::shared_ptr<State> state_;
  std::vector<std::thread> builders_;
};

/// Which document of the guide.
enum class GuideForm : std::uint8_t {
  /// The week as JSON (`guide_week`).
  week,
  /// The week's page, and the same without header (`GuidePage::embed`) or for printing.
  page,
  embed,
  print,
  /// The calendar feed (`guide_ics`).
  feed,
};

struct GuideAsk {
  GuideForm form = GuideForm::week;
  /// Weeks from the week of now; the feed has none.
  std::int64_t week = 0;
  /// What the pages and the feed say of the station.
  std::string station_name;
  std::string tagline;
};

/// The guide's documents. A week is the same from its first moment to its last, so it is kept for
/// its Monday; the feed starts a day before now, so it is kept for the hour and built as of the
/// hour's start, which moves its span by less than an hour. Each takes room for what the schedule
/// says it will hold before it is built. Any thread may call it.
class GuideDocuments {
 public:
  /// Counted in `budget` (the runtime's budget for what peers have not read) for as long as anyone
  /// holds it. `done` gets null when the budget has no room for it and nothing to wait for.
  void get(const std::shared_ptr<const Schedule>& schedule, const GuideAsk& ask, UnixMs now,
           const std::shared_ptr<http::ByteBudget>& budget, const std::string& network,
           SharedDocuments::Done done);

  /// The same, waiting on the calling thread; for callers that are themselves a queued task.
  http::SharedBytes get(const std::shared_ptr<const Schedule>& schedule, const GuideAsk& ask,
                        UnixMs now, const std::shared_ptr<http::ByteBudget>& budget);

  const SharedDocuments& documents() const { return documents_; }

 private:
  SharedDocuments documents_{"guide-build"};
};

/// The start of the hour of `now`, which a feed built for that hour is built as of.
UnixMs guide_feed_hour(UnixMs now);

/// The bytes that the guide's document of `form` will take for `events`, told from the texts of the
/// events shown in the guide and how often they can occur in its span, before it is built.
std::size_t guide_estimate(const std::vector<Event>& events, GuideForm form);

}  // namespace solvane
