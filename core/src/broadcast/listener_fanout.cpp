/*
 * Sends mount audio and HLS files to listeners from a fixed set of threads. add and add_file queue
 * an arrival with the least busy sender under its mutex and wake it; the run loop takes the queue
 * over, serves each arrival at once, and serves everyone it holds every kRoundPeriod. Apart from
 * the two queues, the wake-up and the count, a sender's state is local to its thread and needs no
 * lock. serve and send do one turn each, and their result says whether the loop keeps the entry.
 */
#include "broadcast/listener_fanout.h"

#include <algorithm>
#include <atomic>

#include "platform/thread.h"

namespace solvane {

namespace {

/// One HLS file on its way to its reader.
struct FileSend {
  std::unique_ptr<http::BodyWriter> writer;
  http::SharedBytes bytes;
  Instant deadline;
  std::size_t sent = 0;
};

}  // namespace

struct ListenerFanout::Sender {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::vector<std::unique_ptr<ListenerStream>> arrivals;
  std::vector<FileSend> file_arrivals;
  std::atomic<std::size_t> count = 0;
  // Declared last, so destroyed first: the jthread joins before the mutex and queues that run uses
  // go away.
  std::jthread thread;

  void run(const StreamTitle& title, const std::stop_token& stop);
};

namespace {

/// The views of one round, one for each mount that a listener of this sender plays.
class RoundViews {
 public:
  // The result holds until the next call: a mount not seen yet may grow views_ and move its
  // elements.
  const MountView& of(const Mount& mount) {
    for (std::size_t i = 0; i < used_; ++i) {
      if (mounts_[i] == &mount) return views_[i];
    }
    if (used_ == views_.size()) views_.emplace_back(), mounts_.emplace_back();
    mounts_[used_] = &mount;
    mount.view(views_[used_]);
    return views_[used_++];
  }
  /// Lets the chunks go; the vectors keep their room for the next round.
  void clear() {
    for (std::size_t i = 0; i < used_; ++i) views_[i].chunks.clear();
    used_ = 0;
  }

 private:
  std::vector<const Mount*> mounts_;
  std::vector<MountView> views_;
  std::size_t used_ = 0;
};

/// Resets the connection, so that the system drops what it still holds for the peer too.
bool let_go(ListenerStream& listener) {
  listener.writer().abort();
  return false;
}

/// Whether the listener stays.
bool serve(ListenerStream& listener, RoundViews& views, const TitleBlockPtr& title,
           WriteScratch& scratch, Instant now) {
  using Outcome = ListenerStream::Outcome;
  if (listener.place().let_go) return let_go(listener);
  if (now < listener.next_try) return true;
  const MountView& view = views.of(listener.mount());
  const Outcome outcome = listener.serve(view, title, scratch);
  if (outcome == Outcome::done) return false;
  if (outcome == Outcome::stalled) listener.next_try = now + ListenerFanout::kStalledRetry;
  if (now - listener.last_check < ListenerFanout::kPeerCheck) return true;
  listener.last_check = now;
  // Asked only of a listener with nothing left to write: a failed write already ends the others.
  if (outcome == Outcome::caught_up && listener.writer().peer_gone()) return false;
  return listener.check_peer(view, outcome != Outcome::caught_up, now) || let_go(listener);
}

/// Whether the file is still on its way.
bool send(FileSend& file, Instant now) {
  if (file.sent < file.bytes->size()) {
    const std::string_view rest = std::string_view(*file.bytes).substr(file.sent);
    const auto written = file.writer->write_some(std::span(&rest, 1));
    if (!written) return false;
    file.sent += *written;
  }
  // Asked every round, which also tells the connection's place whether the peer takes anything.
  const std::size_t held = file.writer->unacknowledged();
  // Taken whole: the response ends with nothing left for the system to hold.
  if (file.sent == file.bytes->size() && held == 0) return false;
  // Checked after completion, so a file taken whole by this round ends normally even past its
  // deadline.
  if (now < file.deadline) return true;
  file.writer->abort();
  return false;
}

}  // namespace

void ListenerFanout::Sender::run(const StreamTitle& title, const std::stop_token& stop) {
  std::vector<std::unique_ptr<ListenerStream>> listeners;
  std::vector<std::unique_ptr<ListenerStream>> arrived;
  std::vector<FileSend> files;
  std::vector<FileSend> files_arrived;
  RoundViews views;
  WriteScratch scratch;
  Instant next_round = monotonic_now();
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(mutex);
      wake.wait_until(lock, stop, next_round,
                      [this] { return !arrivals.empty() || !file_arrivals.empty(); });
      // The local vectors were cleared after the last pass, so the swap empties the queues in
      // constant time and the lock is not held while writing.
      arrived.swap(arrivals);
      files_arrived.swap(file_arrivals);
    }
    const Instant now = monotonic_now();
    const TitleBlockPtr current = title.current();
    for (auto& listener : arrived) {
      // Both clocks start when the sender takes the listener in, so time spent in the queue counts
      // neither towards the peer check nor as idling.
      listener->last_check = now;
      listener->taking = TakeWatch(now);
      if (serve(*listener, views, current, scratch, now)) listeners.push_back(std::move(listener));
    }
    arrived.clear();
    for (FileSend& file : files_arrived) {
      if (send(file, now)) files.push_back(std::move(file));
    }
    files_arrived.clear();
    if (now >= next_round) {
      std::erase_if(listeners, [&](const auto& listener) {
        return !serve(*listener, views, current, scratch, now);
      });
      std::erase_if(files, [now](FileSend& file) { return !send(file, now); });
      // A round due at 1000 ms that runs at 1020 is followed by one at 1500, so small delays don't
      // add up; one that runs at 1700 is followed at once, and missed rounds are not made up.
      next_round = std::max(next_round + kRoundPeriod, now);
    }
    views.clear();
    count = listeners.size() + files.size();
  }
}

ListenerFanout::ListenerFanout(const StreamTitle& title, std::size_t threads) : title_(title) {
  for (std::size_t i = 0; i < threads; ++i) {
    auto sender = std::make_unique<Sender>();
    // The thread refers to the heap object, which stays put when its pointer moves into senders_;
    // title must outlive the fan-out.
    sender->thread = start_thread(
        "listener-send",
        [&title, &sender = *sender](const std::stop_token& stop) { sender.run(title, stop); });
    senders_.push_back(std::move(sender));
  }
}

ListenerFanout::~ListenerFanout() {
  // Every sender is told before any is joined, so they wind down together instead of one after
  // another; the joins come when senders_ is destroyed.
  for (auto& sender : senders_) sender->thread.request_stop();
}

ListenerFanout::Sender& ListenerFanout::least_busy() {
  const auto fewest = std::ranges::min_element(
      senders_, {}, [](const auto& sender) { return sender->count.load(); });
  ++(*fewest)->count;
  return **fewest;
}

void ListenerFanout::add(std::unique_ptr<ListenerStream> listener) {
  Sender& sender = least_busy();
  const std::lock_guard lock(sender.mutex);
  sender.arrivals.push_back(std::move(listener));
  sender.wake.notify_one();
}

void ListenerFanout::add_file(std::unique_ptr<http::BodyWriter> writer, http::SharedBytes bytes) {
  Sender& sender = least_busy();
  const std::lock_guard lock(sender.mutex);
  sender.file_arrivals.push_back({.writer = std::move(writer),
                                  .bytes = std::move(bytes),
                                  .deadline = monotonic_now() + kLongestFileSend});
  sender.wake.notify_one();
}

}  // namespace solvane
