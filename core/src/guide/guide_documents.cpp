#include "guide/guide_documents.h"

#include <algorithm>
#include <future>

#include "base/clock.h"
#include "base/log.h"
#include "guide/guide.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr auto kRoomRetry = 1s;

}  // namespace

/// One document built, with those who read it. It counts against the network whose request had it
/// built for as long as it lives: in the cache or held by a reader.
struct SharedDocuments::Record {
  Record(http::SharedBytes text, std::string network, std::string key, std::uint64_t version,
         std::weak_ptr<State> state)
      : text(std::move(text)),
        network(std::move(network)),
        key(std::move(key)),
        version(version),
        state(std::move(state)) {}
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record();

  const http::SharedBytes text;
  const std::string network;
  const std::string key;
  const std::uint64_t version;
  const std::weak_ptr<State> state;
  /// Answers given and not yet let go; under the state's lock.
  std::size_t readers = 0;
};

struct SharedDocuments::State : std::enable_shared_from_this<State> {
  using RecordPtr = std::shared_ptr<Record>;
  using Waiting = std::shared_ptr<std::vector<Done>>;

  struct Ask {
    std::uint64_t version;
    std::string key;
    std::string network;
    Build build;
    Done done;
  };

  /// A document of the newest version: being built while `record` is null.
  struct Entry {
    RecordPtr record;
    /// Who waits for it while it is being built; shared with the build, which answers them even
    /// when a newer version has come meanwhile.
    Waiting waiting;
    std::size_t size = 0;
    std::uint64_t asked = 0;
  };

  struct Job {
    std::uint64_t version;
    std::string key;
    std::string network;
    Build build;
    Waiting waiting;
    /// Whether it is kept and shared: false for a request made from an older version.
    bool shared;
  };

  struct Network {
    /// Being built, or built and not yet let go by the cache and every reader.
    std::size_t documents = 0;
    std::deque<Ask> waiting;
  };

  /// What was decided under the lock and is done once it is let go: answers given, documents let
  /// go (whose end takes the lock), and requests asked again.
  struct Afterwards {
    std::vector<std::pair<Done, RecordPtr>> answers;
    std::vector<RecordPtr> dropped;
    std::deque<Ask> again;
  };

  void admit(Ask ask, Afterwards& after);
  void answer(Done done, const RecordPtr& record, Afterwards& after);
  /// `failed`: the build threw, so that trying it again when room comes would not help.
  void finish(Job& job, http::SharedBytes document, bool failed, Afterwards& after);
  /// The last reader of `record` has let it go.
  void unread(const RecordPtr& record);
  /// A document has gone.
  void released(const std::string& network, const std::string& key, std::uint64_t of_version);
  void settle(Afterwards after);
  void work();

  /// Drops the least recently asked documents beyond the bounds, never `keep` or one being built.
  void trim(const std::string& keep, Afterwards& after);
  /// Lets the cache's copy go of the network's least recently asked document that nobody reads.
  void let_go_unread_of(const std::string& network, Afterwards& after);
  /// Lets every kept document go that nobody reads, for room.
  void let_go_unread(Afterwards& after);
  void wake(const std::string& network, Afterwards& after);

  std::mutex mutex;
  std::condition_variable job_posted;
  bool closing = false;
  /// Builds to be made, by network, and the networks in the order of their turns: each network
  /// that waits has one build made in its turn, so that another's request waits behind at most one
  /// build of each, not behind all that a crowd queued.
  std::map<std::string, std::deque<Job>, std::less<>> jobs;
  std::deque<std::string> turns;
  std::uint64_t version = 0;
  std::map<std::string, Entry, std::less<>> entries;
  /// Every document of the newest version that may still live, in the cache or with a reader.
  std::map<std::string, std::weak_ptr<Record>, std::less<>> held;
  std::map<std::string, Network, std::less<>> networks;
  /// Builds that found no room, asked again whenever a document goes, and at least every
  /// `kRoomRetry`, since the room may come back from outside the documents.
  std::deque<Ask> waiting_for_room;
  Instant room_retry_due{};
  /// Documents that live, and builds under way: what may give room back.
  std::size_t alive = 0;
  std::size_t building = 0;
  std::uint64_t asks = 0;
  std::uint64_t builds = 0;
};

SharedDocuments::Record::~Record() {
  if (const auto owner = state.lock()) owner->released(network, key, version);
}

void SharedDocuments::State::answer(Done done, const RecordPtr& record, Afterwards& after) {
  ++record->readers;
  after.answers.emplace_back(std::move(done), record);
}

void SharedDocuments::State::admit(Ask ask, Afterwards& after) {
  if (ask.version > version) {
    for (auto& [name, entry] : entries) {
      if (entry.record) after.dropped.push_back(std::move(entry.record));
    }
    entries.clear();
    held.clear();
    version = ask.version;
  }
  const bool newest = ask.version == version;
  if (newest) {
    if (const auto found = entries.find(ask.key); found != entries.end()) {
      Entry& entry = found->second;
      entry.asked = ++asks;
      if (entry.record) {
        answer(std::move(ask.done), entry.record, after);
      } else {
        entry.waiting->push_back(std::move(ask.done));
      }
      return;
    }
    if (const auto found = held.find(ask.key); found != held.end()) {
      if (RecordPtr record = found->second.lock()) {
        // Back in the cache; it stays counted against the network that had it built.
        entries.insert_or_assign(
            ask.key,
            Entry{record, nullptr, std::max<std::size_t>(record->text->size(), 1), ++asks});
        trim(ask.key, after);
        answer(std::move(ask.done), record, after);
        after.dropped.push_back(std::move(record));
        return;
      }
    }
  }
  Network& network = networks[ask.network];
  if (network.documents >= kMostPerNetwork) {
    let_go_unread_of(ask.network, after);
    network.waiting.push_back(std::move(ask));
    return;
  }
  ++network.documents;
  const auto waiting = std::make_shared<std::vector<Done>>();
  waiting->push_back(std::move(ask.done));
  if (newest) entries.insert_or_assign(ask.key, Entry{nullptr, waiting, 0, ++asks});
  std::deque<Job>& queued = jobs[ask.network];
  if (queued.empty()) turns.push_back(ask.network);
  queued.push_back(
      Job{ask.version, std::move(ask.key), ask.network, std::move(ask.build), waiting, newest});
  job_posted.notify_one();
}

void SharedDocuments::State::finish(Job& job, http::SharedBytes document, bool failed,
                                    Afterwards& after) {
  --building;
  const auto entry = job.shared && job.version == version ? entries.find(job.key) : entries.end();
  const bool kept = entry != entries.end() && entry->second.waiting == job.waiting;
  if (!document) {
    Network& network = networks[job.network];
    --network.documents;
    wake(job.network, after);
    if (kept) entries.erase(entry);
    // Room comes back when a document goes, or from what else the studio sends (`kRoomRetry`);
    // with no document living or coming, the guide has nothing to wait for.
    // What the cache keeps that nobody reads holds room that this build needs.
    if (!failed) let_go_unread(after);
    const bool room_may_come = !failed && alive + building > 0;
    if (alive + building == 0) {
      for (Ask& ask : waiting_for_room) after.answers.emplace_back(std::move(ask.done), nullptr);
      waiting_for_room.clear();
    }
    for (Done& done : *job.waiting) {
      if (room_may_come) {
        waiting_for_room.push_back(
            Ask{job.version, job.key, job.network, job.build, std::move(done)});
      } else {
        after.answers.emplace_back(std::move(done), nullptr);
      }
    }
    return;
  }
  ++alive;
  auto record = std::make_shared<Record>(std::move(document), job.network, job.key, job.version,
                                         weak_from_this());
  if (kept) {
    entry->second.record = record;
    entry->second.size = std::max<std::size_t>(record->text->size(), 1);
    entry->second.waiting = nullptr;
    held.insert_or_assign(job.key, record);
    trim(job.key, after);
  }
  for (Done& done : *job.waiting) answer(std::move(done), record, after);
  after.dropped.push_back(std::move(record));
}

void SharedDocuments::State::unread(const RecordPtr& record) {
  Afterwards after;
  {
    const std::lock_guard lock(mutex);
    const auto network = networks.find(record->network);
    if (--record->readers == 0 && network != networks.end() && !network->second.waiting.empty()) {
      // Its network waits for room among its documents: the cache's copy gives way.
      const auto cached = entries.find(record->key);
      if (cached != entries.end() && cached->second.record == record) {
        after.dropped.push_back(std::move(cached->second.record));
        entries.erase(cached);
      }
    }
  }
  settle(std::move(after));
}

void SharedDocuments::State::released(const std::string& network, const std::string& key,
                                      std::uint64_t of_version) {
  Afterwards after;
  {
    const std::lock_guard lock(mutex);
    --alive;
    if (const auto found = networks.find(network); found != networks.end()) {
      --found->second.documents;
      wake(network, after);
    }
    if (const auto found = held.find(key);
        of_version == version && found != held.end() && found->second.expired()) {
      held.erase(found);
    }
    std::move(waiting_for_room.begin(), waiting_for_room.end(), std::back_inserter(after.again));
    waiting_for_room.clear();
  }
  settle(std::move(after));
}

void SharedDocuments::State::wake(const std::string& network, Afterwards& after) {
  const auto found = networks.find(network);
  if (found == networks.end()) return;
  std::deque<Ask>& waiting = found->second.waiting;
  std::move(waiting.begin(), waiting.end(), std::back_inserter(after.again));
  waiting.clear();
  if (found->second.documents == 0) networks.erase(found);
}

/// A reader's copy: the last one let go tells the record.
http::SharedBytes reader_of(const std::shared_ptr<SharedDocuments::Record>& record,
                            const std::weak_ptr<SharedDocuments::State>& state);

void SharedDocuments::State::settle(Afterwards after) {
  for (;;) {
    for (auto& [done, record] : after.answers) {
      done(record ? reader_of(record, weak_from_this()) : nullptr);
    }
    after.answers.clear();
    after.dropped.clear();
    if (after.again.empty()) return;
    Afterwards next;
    {
      const std::lock_guard lock(mutex);
      for (Ask& ask : after.again) admit(std::move(ask), next);
    }
    after = std::move(next);
  }
}

http::SharedBytes reader_of(const std::shared_ptr<SharedDocuments::Record>& record,
                            const std::weak_ptr<SharedDocuments::State>& state) {
  return {record->text.get(), [record, state](const std::string*) {
            if (const auto owner = state.lock()) owner->unread(record);
          }};
}

void SharedDocuments::State::work() {
  std::unique_lock lock(mutex);
  for (;;) {
    job_posted.wait_for(lock, kRoomRetry, [&] { return closing || !turns.empty(); });
    if (closing) return;
    // The budget is shared with all else the studio sends, whose room comes back without a word
    // to the documents: the builds that found none are tried again now and then too.
    if (!waiting_for_room.empty() && monotonic_now() >= room_retry_due) {
      room_retry_due = monotonic_now() + kRoomRetry;
      Afterwards after;
      std::move(waiting_for_room.begin(), waiting_for_room.end(), std::back_inserter(after.again));
      waiting_for_room.clear();
      lock.unlock();
      settle(std::move(after));
      lock.lock();
      continue;
    }
    if (turns.empty()) continue;
    const auto queued = jobs.find(turns.front());
    Job job = std::move(queued->second.front());
    queued->second.pop_front();
    if (queued->second.empty()) {
      jobs.erase(queued);
      turns.pop_front();
    } else {
      std::string next = std::move(turns.front());
      turns.pop_front();
      turns.push_back(std::move(next));
    }
    ++builds;
    ++building;
    lock.unlock();
    http::SharedBytes document;
    bool failed = true;
    try {
      document = job.build();
      failed = false;
    } catch (const std::exception& error) {
      log_error("A shared document could not be built: {}", error.what());
    } catch (...) {
      log_error("A shared document could not be built");
    }
    Afterwards after;
    lock.lock();
    finish(job, std::move(document), failed, after);
    lock.unlock();
    settle(std::move(after));
    lock.lock();
  }
}

void SharedDocuments::State::trim(const std::string& keep, Afterwards& after) {
  for (;;) {
    std::size_t kept = 0;
    std::size_t bytes = 0;
    auto oldest = entries.end();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
      if (!entry->second.record || entry->first == keep) continue;
      ++kept;
      bytes += entry->second.size;
      if (oldest == entries.end() || entry->second.asked < oldest->second.asked) oldest = entry;
    }
    if (oldest == entries.end() || (kept <= kMostKept && bytes <= kMostKeptBytes)) return;
    after.dropped.push_back(std::move(oldest->second.record));
    entries.erase(oldest);
  }
}

void SharedDocuments::State::let_go_unread(Afterwards& after) {
  for (auto entry = entries.begin(); entry != entries.end();) {
    RecordPtr& record = entry->second.record;
    if (!record || record->readers > 0) {
      ++entry;
      continue;
    }
    after.dropped.push_back(std::move(record));
    entry = entries.erase(entry);
  }
}

void SharedDocuments::State::let_go_unread_of(const std::string& network, Afterwards& after) {
  auto oldest = entries.end();
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    const RecordPtr& record = entry->second.record;
    if (!record || record->network != network || record->readers > 0) continue;
    if (oldest == entries.end() || entry->second.asked < oldest->second.asked) oldest = entry;
  }
  if (oldest == entries.end()) return;
  after.dropped.push_back(std::move(oldest->second.record));
  entries.erase(oldest);
}

SharedDocuments::SharedDocuments(const std::string& thread_name)
    : state_(std::make_shared<State>()) {
  for (std::size_t i = 0; i < kMostBuildsAtOnce; ++i) {
    builders_.emplace_back([state = state_.get(), thread_name] {
      set_thread_name(thread_name);
      state->work();
    });
  }
}

SharedDocuments::~SharedDocuments() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->job_posted.notify_all();
  for (std::thread& builder : builders_) builder.join();
}

void SharedDocuments::get(std::uint64_t version, const std::string& key, const std::string& network,
                          Build build, Done done) {
  State::Afterwards after;
  {
    const std::lock_guard lock(state_->mutex);
    state_->admit({version, key, network, std::move(build), std::move(done)}, after);
  }
  state_->settle(std::move(after));
}

std::uint64_t SharedDocuments::builds() const {
  const std::lock_guard lock(state_->mutex);
  return state_->builds;
}

UnixMs guide_feed_hour(UnixMs now) {
  constexpr UnixMs kHourMs = 3'600'000;
  const UnixMs into = now % kHourMs;
  return now - (into < 0 ? into + kHourMs : into);
}

namespace {

constexpr std::string_view kFormNames[] = {"week", "page", "embed", "print", "feed"};

/// Whom the documents that requests of the screens wait for count against.
const std::string kScreens = "screens";

/// What the document is built as of, and the key that names it within a version. The station's
/// texts are part of the key: they change without the schedule changing.
struct Recipe {
  std::string key;
  UnixMs as_of;
};

Recipe recipe_of(const GuideAsk& ask, UnixMs now) {
  const std::string_view form = kFormNames[static_cast<std::size_t>(ask.form)];
  if (ask.form == GuideForm::feed) {
    const UnixMs hour = guide_feed_hour(now);
    return {fmt::format("{}|{}|{}", form, hour, ask.station_name), hour};
  }
  const Date monday = guide_week_monday(ask.week, now);
  std::string key = fmt::format("{}|{}", form, format_date(monday));
  if (ask.form != GuideForm::week) {
    key += fmt::format("|{}|{}|{}", ask.station_name.size(), ask.station_name, ask.tagline);
  }
  return {std::move(key), start_of_day(monday)};
}

std::string build_text(const std::vector<Event>& events, const GuideAsk& ask, UnixMs as_of) {
  if (ask.form == GuideForm::feed) return guide_ics(events, ask.station_name, as_of);
  // Built as of the week's first moment, so the document is the one its key names whenever the
  // build runs.
  const Json week = guide_week(events, 0, as_of);
  if (ask.form == GuideForm::week) return json_dump(week);
  return guide_html(week, {.station_name = ask.station_name,
                           .tagline = ask.tagline,
                           .print = ask.form == GuideForm::print,
                           .embed = ask.form == GuideForm::embed});
}

/// The head, the style sheet and the days of a page, and what the other forms have besides their
/// items.
constexpr std::size_t kDocumentBytes = std::size_t{8} << 10;
/// What the markup of one item takes besides its texts.
constexpr std::size_t kItemBytes = 256;
/// An event occurs at most once a day: on 7 dates of a week, on 30 of the feed's span.
constexpr std::size_t kMostInWeek = 7;
constexpr std::size_t kMostInFeed = 30;

}  // namespace

std::size_t guide_estimate(const std::vector<Event>& events, GuideForm form) {
  const std::size_t times = form == GuideForm::feed ? kMostInFeed : kMostInWeek;
  std::size_t bytes = kDocumentBytes;
  for (const Event& event : events) {
    if (!event.enabled || !event.show_in_guide) continue;
    // Escaping may lengthen the texts; twice covers all but texts made of markup.
    const std::size_t texts = event.id.size() + event.name.size() + event.host.size() +
                              event.description.size() + event.genre.size() + event.color.size();
    bytes += times * (kItemBytes + 2 * texts);
  }
  return bytes;
}

void GuideDocuments::get(const std::shared_ptr<const Schedule>& schedule, const GuideAsk& ask,
                         UnixMs now, const std::shared_ptr<http::ByteBudget>& budget,
                         const std::string& network, SharedDocuments::Done done) {
  Recipe recipe = recipe_of(ask, now);
  SharedDocuments::Build build = [schedule, ask, as_of = recipe.as_of, budget] {
    return http::share_made(budget, guide_estimate(schedule->events, ask.form),
                            [&] { return build_text(schedule->events, ask, as_of); });
  };
  documents_.get(schedule->version, recipe.key, network, std::move(build), std::move(done));
}

http::SharedBytes GuideDocuments::get(const std::shared_ptr<const Schedule>& schedule,
                                      const GuideAsk& ask, UnixMs now,
                                      const std::shared_ptr<http::ByteBudget>& budget) {
  const auto answer = std::make_shared<std::promise<http::SharedBytes>>();
  std::future<http::SharedBytes> document = answer->get_future();
  get(schedule, ask, now, budget, kScreens,
      [answer](http::SharedBytes built) { answer->set_value(std::move(built)); });
  return document.get();
}

}  // namespace solvane
