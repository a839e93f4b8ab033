#pragma once

// The programme guide as requests get it: each document built once for each version of the
// schedule and shared by every request that asks for the same while that version stands, however
// many ask at once. A crowd of listeners asking for the feed costs one build, holds no lock that
// the tick takes, and holds the bytes once. Any thread may call it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "http/budget.h"
#include "scheduler/schedule.h"

namespace solvane {

/// Documents built once for each version and key, and shared. A request for one that is being
/// built waits for that build. What is kept is bounded in number and in bytes, the least recently
/// asked going first; documents of an older version go when a newer one is first asked for. Any
/// thread may call it.
class SharedDocuments {
 public:
  /// Builds the document, given what the last one under the same key took, so that the room for it
  /// can be taken first; null when there is no room.
  using Build = std::function<http::SharedBytes(std::size_t estimate)>;

  /// Documents kept at most, and their bytes at most, besides the one asked for last.
  static constexpr std::size_t kMostKept = 16;
  static constexpr std::size_t kMostKeptBytes = std::size_t{64} << 20;
  /// Different documents built at once at most: each takes a processor and its own bytes while it
  /// is made, so a crawler asking for every week in turn waits rather than building them all at
  /// once.
  static constexpr std::size_t kMostBuildsAtOnce = 2;

  /// The document under `key` for `version`: the one kept, else the one being built, else the
  /// one `build` makes now. Null when `build` gave null; nothing is kept then, so a later request
  /// tries again. An exception from `build` reaches every request that waited for it.
  http::SharedBytes get(std::uint64_t version, const std::string& key, const Build& build);

  /// How many documents were built, for the studio's figures.
  std::uint64_t builds() const;

 private:
  struct Entry {
    std::shared_future<http::SharedBytes> document;
    /// Zero while it is being built.
    std::size_t size = 0;
    std::uint64_t asked = 0;
  };

  /// Drops the least recently asked documents beyond the bounds, never `keep` or one being built.
  void trim(const std::string& keep);

  mutable std::mutex mutex_;
  std::condition_variable build_ended_;
  std::uint64_t version_ = 0;
  std::map<std::string, Entry, std::less<>> entries_;
  /// What each key took in the version before, for the estimate of its first build in this one.
  std::map<std::string, std::size_t, std::less<>> sizes_before_;
  std::size_t building_ = 0;
  std::uint64_t asks_ = 0;
  std::uint64_t builds_ = 0;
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
/// hour's start, which moves its span by less than an hour.
class GuideDocuments {
 public:
  /// Counted in `budget` (the runtime's budget for what peers have not read, or null) for as long
  /// as anyone holds it; null when the budget has no room for it.
  http::SharedBytes get(const std::shared_ptr<const Schedule>& schedule, const GuideAsk& ask,
                        UnixMs now, const std::shared_ptr<http::ByteBudget>& budget);

  const SharedDocuments& documents() const { return documents_; }

 private:
  SharedDocuments documents_;
};

/// The start of the hour of `now`, which a feed built for that hour is built as of.
UnixMs guide_feed_hour(UnixMs now);

}  // namespace solvane
