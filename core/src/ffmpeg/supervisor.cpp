/*
 * Runs one loop per child on its own thread: ask the builder for arguments, start the process,
 * read its error output until that ends, wait for the exit, then pause and go round again while
 * `want` holds. Progress lines in the error output turn the attempt live; other lines are masked
 * and kept for the screens and the overlay test. Feeder and reader threads serve standard input
 * and output beside the loop. Other threads steer it through the shared state: `child_kill` clears
 * `want` and ends the process in the slot, which ends the error output and so releases the loop.
 */
#include "ffmpeg/supervisor.h"

#include <algorithm>
#include <cmath>

#include "base/encoding.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "logger/logger.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr std::string_view kMask = "\u2022\u2022\u2022\u2022";
// Fixed pause after a child that could not be started; such a failure does not count as a retry,
// so the growing delay stays where it was.
constexpr auto kStartRefusedPause = 5s;
constexpr auto kWantCheck = 200ms;
constexpr auto kEndOfInputGrace = 5s;
constexpr std::size_t kErrorReadBytes = 8192;
constexpr std::size_t kOutputReadBytes = 16384;
/// Progress above this makes a stream live: FFmpeg reports 0 while it still connects.
constexpr double kLiveAfterSec = 0.5;

// Matched against a lower-cased line, so these must stay lower case. "unauthori" covers both the
// -ized and the -ised spelling.
constexpr std::string_view kErrorWords[] = {"error",       "failed",    "refused",   "denied",
                                            "invalid",     "unauthori", "not found", "timed out",
                                            "broken pipe", "i/o"};

// The callers have let go of the state's locks first, so the callback may read the figures.
void note_change(const SuperviseSpec& spec) {
  if (spec.changed) spec.changed();
}

void say(const SuperviseSpec& spec, std::string_view message) {
  if (spec.log) spec.log(message);
}

/// The private files of one attempt, there for as long as this lives.
class PrivateFiles {
 public:
  PrivateFiles(const fs::path& folder, const std::vector<PrivateFile>& files) {
    for (const PrivateFile& file : files) {
      // Recorded before the write, so that the destructor also removes a file whose writing failed
      // halfway.
      paths_.push_back(folder / to_path(file.name));
      // A file left by a crash may be shared with others; a new one is made for this user only.
      remove_path(paths_.back());
      written = write_file(paths_.back(), file.content, FileAccess::owner_only);
      if (!written) break;
    }
  }
  PrivateFiles(const PrivateFiles&) = delete;
  PrivateFiles& operator=(const PrivateFiles&) = delete;
  ~PrivateFiles() {
    for (const fs::path& path : paths_) remove_path(path);
  }

  Result<> written;

 private:
  std::vector<fs::path> paths_;
};

/// Ends the attempt's child: at once, or, for one that finishes its file, by closing its input
/// and killing it only if it is still there after the grace. Never waits.
void end_child(const ChildSlot& slot, bool gently, const std::string& id) {
  if (!slot.process) return;
  if (!gently || !slot.input) {
    slot.process->kill();
    return;
  }
  // The feeder writes what is queued, then closes the pipe: FFmpeg finishes the file.
  slot.input->blocks.close();
  // The thread shares ownership of the process, which therefore stays valid after the attempt has
  // emptied its slot.
  std::jthread grace =
      start_thread("ff-end-" + id, [process = slot.process](const std::stop_token& /*stop*/) {
        if (!process->wait_for(kEndOfInputGrace)) process->kill();
      });
  // A joinable jthread joins in its destructor, which would make the caller wait out the grace,
  // often with the slot locked. With no thread to enforce the grace, the child is killed at once.
  if (grace.joinable()) {
    grace.detach();
  } else {
    slot.process->kill();
  }
}

// Needs a line that contains "time=", as `take_error_line` has checked. "time=00:01:02.50" gives 0
// * 3600 + 1 * 60 + 2.5 = 62.5; "time=N/A" yields no three numbers and so nothing.
std::optional<double> progress_seconds(std::string_view line) {
  const auto at = line.find("time=");
  const auto words = split_words(line.substr(at + 5));
  if (words.empty()) return std::nullopt;
  std::vector<double> numbers;
  for (const std::string_view piece : split(words.front(), ':')) {
    if (const auto number = parse_number(piece)) numbers.push_back(*number);
  }
  if (numbers.size() != 3) return std::nullopt;
  return numbers[0] * 3600 + numbers[1] * 60 + numbers[2];
}

// Takes what stands between "bitrate=" and "kbits": "bitrate= 128.0kbits/s" gives 128. A value
// that is no number gives nothing, and the caller then keeps the last known rate.
std::optional<double> progress_kbps(std::string_view line) {
  const auto at = line.find("bitrate=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim_start(line.substr(at + 8));
  rest = rest.substr(0, rest.find("kbits"));
  return parse_number(trim(rest));
}

/// Copies each block to the child's input until the queue closes or the child stops reading.
void feed_child(const std::shared_ptr<OutputState>& state,
                const std::shared_ptr<FeedSubscriber>& subscriber, File input) {
  while (const auto block = subscriber->blocks.receive()) {
    if (!input.write(**block)) break;
    // Assigned, not added: the counter belongs to this attempt's subscriber and already holds its
    // total.
    state->figures.lock()->dropped = subscriber->dropped_bytes.load();
  }
  // Nothing more is taken: the pump counts no drops for a closed queue.
  subscriber->blocks.close();
  input.close();
}

// Runs on the reader thread until the child's output ends or fails. The sink is called with no
// lock held, and `ended` follows its last chunk; since the attempt joins this thread, both are
// over before the next attempt starts.
void read_child_output(OutputState& state, File& output, const OutputSink& sink,
                       const std::function<void()>& ended) {
  std::string buffer(kOutputReadBytes, '\0');
  for (;;) {
    const auto read = output.read(buffer);
    if (!read || *read == 0) break;
    state.last_data = unix_now();
    state.figures.lock()->bytes_in += *read;
    sink(std::string_view(buffer.data(), *read));
  }
  output.close();
  if (ended) ended();
}

// Lives on the supervisor thread, which alone touches `overlay_` and `ended_`, so these need no
// lock. What other threads see goes through `state_`.
class Supervisor {
 public:
  Supervisor(std::shared_ptr<OutputState> state, SuperviseSpec spec)
      : state_(std::move(state)), spec_(std::move(spec)) {}

  void run() {
    while (state_->want) {
      auto command = spec_.builder(overlay_);
      if (!command) {
        // Given up before the error shows, so that whoever sees the error sees it given up.
        state_->want = false;
        {
          const auto figures = state_->figures.lock();
          figures->status = OutputStatus::error;
          figures->last_error = command.error();
        }
        note_change(spec_);
        say(spec_, fmt::format("{}: {}", state_->name, command.error()));
        break;
      }
      // A refused start has already paused inside `attempt`, so it skips the back-off and leaves
      // the retry count alone.
      if (!attempt(*command)) continue;
      if (!state_->want) break;
      back_off();
    }
    {
      const auto figures = state_->figures.lock();
      // An error stays visible after the end; any other status would suggest a child that still
      // runs.
      if (figures->status != OutputStatus::error) figures->status = OutputStatus::idle;
    }
    note_change(spec_);
  }

 private:
  /// False when the child did not start.
  bool attempt(const ChildCommand& command) {
    if (spec_.attempt_starts) spec_.attempt_starts();
    {
      const auto figures = state_->figures.lock();
      // `retries` returns to 0 when the stream goes live and rises in `back_off`, so "connecting"
      // shows only until the first back-off.
      figures->status =
          figures->retries != 0 ? OutputStatus::reconnecting : OutputStatus::connecting;
      figures->time_sec = 0;
      figures->overlay = overlay_;
    }
    note_change(spec_);
    const Instant started_at = monotonic_now();
    // Kept to the end of the function, past the wait for the child, because FFmpeg may open the
    // files at any moment of its run.
    const PrivateFiles files(spec_.working_folder, command.private_files);
    if (!files.written) {
      state_->figures.lock()->last_error = "Cannot start FFmpeg: " + files.written.error();
      note_change(spec_);
      wait_while_wanted(kStartRefusedPause);
      return false;
    }
    auto started = Process::start(Command{
        .program = spec_.ffmpeg,
        .arguments = command.args,
        .working_folder = spec_.working_folder,
        .input = spec_.source != nullptr ? Stdio::pipe : Stdio::discard,
        .output = spec_.output_sink ? Stdio::pipe : Stdio::discard,
        .errors = Stdio::pipe,
        .die_with_parent = !spec_.finishes_on_end_of_input,
    });
    if (!started) {
      state_->figures.lock()->last_error = "Cannot start FFmpeg: " + started.error();
      note_change(spec_);
      wait_while_wanted(kStartRefusedPause);
      return false;
    }
    const std::shared_ptr<Process> process = std::move(*started);

    // A new queue for each attempt, so no audio queued for the previous child reaches this one.
    std::shared_ptr<FeedSubscriber> input;
    Subscription subscription;
    if (spec_.source != nullptr) {
      input = std::make_shared<FeedSubscriber>();
      subscription = feed_subscribe(*spec_.source, spec_.feed, input);
    }
    {
      const auto slot = state_->slot.lock();
      *slot = ChildSlot{process, input};
      // A stop between the test of `want` and here found no child to end.
      if (!state_->want) end_child(*slot, spec_.finishes_on_end_of_input, state_->id);
    }
    if (input) start_feeder(input, std::move(process->input));
    std::jthread reader;
    if (spec_.output_sink) {
      auto output = std::make_shared<File>(std::move(process->output));
      reader = start_thread("ff-out", [this, output](const std::stop_token& /*stop*/) {
        read_child_output(*state_, *output, spec_.output_sink, spec_.output_ended);
      });
    }

    // The attempt spends its life here: this returns when the child's error output ends or cannot
    // be read.
    read_errors(process->errors, command.secrets);

    // Still in the slot while it is waited for: a child that closed its error output but runs on
    // can still be stopped.
    const std::optional<int> code = process->wait().code;
    {
      const auto slot = state_->slot.lock();
      slot->process.reset();
      slot->input.reset();
    }
    // Unsubscribing comes first, so the feed stops offering blocks; closing the queue then
    // releases a feeder still waiting in `receive`.
    subscription.reset();
    if (input) input->blocks.close();
    // The reader uses `this` and the sink, so it must end before the next attempt or the end of
    // the supervisor.
    if (reader.joinable()) reader.join();
    ended_ = Ended{code, monotonic_now() - started_at};
    return true;
  }

  // The feeder shares ownership of the state, the queue and the pipe and does not capture `this`,
  // so it may outlast the supervisor and can be detached.
  void start_feeder(const std::shared_ptr<FeedSubscriber>& input, File pipe) {
    auto shared_pipe = std::make_shared<File>(std::move(pipe));
    std::jthread feeder = start_thread(
        "ff-in", [state = state_, input, shared_pipe](const std::stop_token& /*stop*/) {
          feed_child(state, input, std::move(*shared_pipe));
        });
    if (feeder.joinable()) feeder.detach();
  }

  void read_errors(File& errors, const std::vector<std::string>& secrets) {
    std::string pending;
    std::string buffer(kErrorReadBytes, '\0');
    for (;;) {
      const auto read = errors.read(buffer);
      const bool ended = !read || *read == 0;
      if (!ended) pending.append(buffer.data(), *read);
      // Whole lines only, unless the child writes a long run without ending one.
      const auto last_end = pending.find_last_of("\r\n");
      // Both characters end a line, since FFmpeg rewrites its progress with "\r" alone. With
      // "abc\rde" pending, the last end is at 3, so 4 bytes are taken and "de" waits for the next
      // read.
      std::size_t take = last_end == std::string::npos ? 0 : last_end + 1;
      // At the end of the output an unfinished last line is taken too: it often tells why the
      // child stopped.
      if (ended || pending.size() > kErrorReadBytes) take = pending.size();
      if (take > 0) {
        take_lines(std::string_view(pending).substr(0, take), secrets);
        pending.erase(0, take);
      }
      if (ended) break;
    }
    errors.close();
  }

  void take_lines(std::string_view bytes, const std::vector<std::string>& secrets) {
    const std::string text = utf8_lossy(bytes);
    std::size_t from = 0;
    while (from <= text.size()) {
      const auto end = text.find_first_of("\r\n", from);
      const std::string_view part = trim(std::string_view(text).substr(
          from, end == std::string::npos ? std::string::npos : end - from));
      // The gap inside "\r\n" and the rest after a final line end come out empty and are skipped.
      if (!part.empty()) {
        if (spec_.line_ends_attempt && spec_.line_ends_attempt(part)) {
          // The slot stays locked only for this statement. Reading goes on afterwards, so the
          // child's last lines are still kept.
          end_child(*state_->slot.lock(), spec_.finishes_on_end_of_input, state_->id);
        }
        // Read before the line is taken, because `take_error_line` may itself turn the status to
        // live.
        const bool was_live = live();
        if (auto message = take_error_line(*state_, part, secrets, unix_now())) {
          say(spec_, *message);
        }
        note_change(spec_);
        // Each attempt starts as connecting or reconnecting, so this holds once per attempt.
        if (!was_live && spec_.goes_live && live()) spec_.goes_live();
      }
      if (end == std::string::npos) break;
      from = end + 1;
    }
  }

  bool live() const { return state_->figures.lock()->status == OutputStatus::live; }

  void back_off() {
    if (overlay_) {
      const bool unsupported = overlay_unsupported(state_->recent_lines.copy());
      if (unsupported) {
        // Nothing turns this on again, so all later attempts of this supervisor are built without
        // the overlay.
        overlay_ = false;
        say(spec_, fmt::format("{}: overlay disabled (FFmpeg build lacks drawtext)", state_->name));
      }
    }
    std::uint32_t retries = 0;
    std::string detail;
    {
      // The count and the error are copied out, so the lock is gone before the callbacks run.
      const auto figures = state_->figures.lock();
      figures->retries += 1;
      figures->status = OutputStatus::reconnecting;
      retries = figures->retries;
      detail = figures->last_error;
    }
    note_change(spec_);
    const Duration delay = retry_delay(retries);
    const auto delay_ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    const auto lived = std::chrono::duration_cast<std::chrono::seconds>(ended_.lived).count();
    // The delay is cut to whole seconds: the first retry waits 2550 ms and is logged as "2s".
    say(spec_,
        fmt::format("{}: disconnected (code {}) \u2014 {} \u2014 retry in {}s (lived {}s)",
                    state_->name, ended_.code ? fmt::format("Some({})", *ended_.code) : "None",
                    detail.empty() ? "no detail" : detail, delay_ms / 1000, lived));
    wait_while_wanted(delay);
  }

  // Sleeps in slices of at most 200 ms and tests `want` between them, so a stop need not wait out
  // a 30 s delay. A wait of 450 ms sleeps about 200, 200 and 50 ms.
  void wait_while_wanted(Duration duration) const {
    const Instant until = monotonic_now() + duration;
    for (Instant now = monotonic_now(); state_->want && now < until; now = monotonic_now()) {
      std::this_thread::sleep_for(std::min<Duration>(kWantCheck, until - now));
    }
  }

  struct Ended {
    std::optional<int> code;
    Duration lived{};
  };

  const std::shared_ptr<OutputState> state_;
  const SuperviseSpec spec_;
  bool overlay_ = true;
  Ended ended_;
};

}  // namespace

std::shared_ptr<OutputState> output_state_new(std::string id, std::string name) {
  return std::make_shared<OutputState>(std::move(id), std::move(name));
}

// One lock covers all the figures, so they belong to the same moment. "liveSince" is null until
// the stream is first live and keeps its last value after a disconnect, so read it together with
// "state".
Json output_status_json(const OutputState& state) {
  const auto figures = state.figures.lock();
  return {{"id", state.id},
          {"name", state.name},
          {"state", kOutputStatusNames[figures->status]},
          {"retries", figures->retries},
          {"lastError", figures->last_error},
          {"kbps", figures->kbps},
          {"timeSec", figures->time_sec},
          {"liveSince", or_null(figures->live_since)},
          {"dropped", figures->dropped},
          {"overlay", figures->overlay},
          {"bytesIn", figures->bytes_in},
          {"want", state.want.load()}};
}

void ffmpeg_supervise_spawn(std::shared_ptr<OutputState> state, SuperviseSpec spec) {
  // All three flags are set before the thread starts: set later, `want` could undo a stop, and
  // `child_wait_ended` could return before the supervisor had begun.
  state->want = true;
  state->supervising = true;
  state->finishes_on_end_of_input = spec.finishes_on_end_of_input;
  const std::string name = "ff-" + state->id;
  std::jthread thread =
      start_thread(name, [state, spec = std::move(spec)](const std::stop_token& /*stop*/) mutable {
        // The mark is destroyed last, after the temporary `Supervisor`, so a cleared `supervising`
        // means that its loop is over and its reader joined.
        struct EndMark {
          OutputState& state;
          ~EndMark() { state.supervising = false; }
        } const end_mark{*state};
        Supervisor(state, std::move(spec)).run();
      });
  if (thread.joinable()) {
    thread.detach();
    return;
  }
  state->want = false;
  {
    // The failure is recorded before `supervising` is cleared, so whoever waits for that flag
    // finds the final status.
    const auto figures = state->figures.lock();
    figures->status = OutputStatus::error;
    figures->last_error = "Cannot start the encoder's thread";
  }
  state->supervising = false;
}

void child_kill(OutputState& state) {
  // Must come before the lock. The supervisor fills the slot and then tests `want` under the same
  // lock, so either this call finds the child or the supervisor finds the stop.
  state.want = false;
  const auto slot = state.slot.lock();
  end_child(*slot, state.finishes_on_end_of_input, state.id);
}

// Polls every 20 ms, so it may return slightly after the timeout; a timeout of zero tests the flag
// once.
bool child_wait_ended(const OutputState& state, Duration timeout) {
  constexpr auto kPoll = 20ms;
  const Instant until = monotonic_now() + timeout;
  while (state.supervising) {
    if (monotonic_now() >= until) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

// The returned function holds a reference, so the logger must outlive every copy of it.
StreamLog stream_log_sink(Logger& logger) {
  return [&logger](std::string_view message) { log_event(logger, "stream", message); };
}

std::string mask_secrets(std::string_view line, std::span<const std::string> secrets) {
  std::string masked(line);
  for (const std::string& secret : secrets) {
    // An empty text would match at every position.
    if (secret.empty()) continue;
    masked = replace_all(masked, secret, kMask);
    // A secret inside a URL may appear encoded, where the raw search misses it: "p@ss" becomes
    // "p%40ss".
    const std::string encoded = percent_encode(secret);
    if (encoded != secret) masked = replace_all(masked, encoded, kMask);
  }
  const auto scheme = masked.find("://");
  if (scheme == std::string::npos) return masked;
  const auto at = masked.find('@', scheme + 3);
  if (at == std::string::npos) return masked;
  const auto colon = masked.find(':', scheme + 3);
  // A colon behind the "@" belongs to the port, as in "user@host:8000", and there is no password
  // to hide.
  if (colon == std::string::npos || colon > at) return masked;
  masked.replace(colon + 1, at - colon - 1, kMask);
  return masked;
}

// Retry 1 waits 1500 * 1.7 = 2550 ms and retry 5 about 21.3 s; retry 6 would come to 36.2 s and is
// held at 30 s. Bounding the exponent keeps the power small however high the count climbs.
Duration retry_delay(std::uint32_t retries) {
  constexpr double kFirstMs = 1500;
  constexpr double kGrowth = 1.7;
  constexpr std::uint32_t kLongestGrowth = 8;
  constexpr double kLongestMs = 30000;
  const double ms =
      std::min(kFirstMs * std::pow(kGrowth, std::min(retries, kLongestGrowth)), kLongestMs);
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// One matching line is enough, and it may come from an earlier attempt, as the recent lines are
// not cleared between attempts. The two words about the filter graph must share a line.
bool overlay_unsupported(const std::deque<std::string>& lines) {
  return std::ranges::any_of(lines, [](std::string_view line) {
    return contains(line, "No such filter") || contains(line, "drawtext") ||
           (contains(line, "Error initializing") && contains(line, "filtergraph")) ||
           contains(line, "Filter not found");
  });
}

std::optional<std::string> take_error_line(OutputState& state, std::string_view line,
                                           std::span<const std::string> secrets, UnixMs now) {
  if (contains(line, "time=")) {
    const auto seconds = progress_seconds(line);
    // Progress without a usable time is dropped here and does not push real messages out of the
    // recent lines.
    if (!seconds) return std::nullopt;
    std::optional<std::string> message;
    const auto figures = state.figures.lock();
    // 0.4 s of progress only updates the time; 1 s turns the attempt live. Later progress finds
    // the status already live, so the message is made once.
    if (*seconds > kLiveAfterSec && figures->status != OutputStatus::live) {
      figures->status = OutputStatus::live;
      figures->live_since = now;
      // The next disconnect starts again from the shortest delay.
      figures->retries = 0;
      figures->last_error.clear();
      message = fmt::format("{}: live", state.name);
    }
    figures->time_sec = *seconds;
    if (const auto kbps = progress_kbps(line)) figures->kbps = *kbps;
    return message;
  }
  // Masked before it is cut: a cut through a secret would leave a part that the search no longer
  // recognises.
  std::string kept = first_chars(mask_secrets(line, secrets), OutputState::kLineChars);
  const std::string lower = ascii_lower(kept);
  if (std::ranges::any_of(kErrorWords,
                          [&](std::string_view word) { return contains(lower, word); })) {
    // The figures' lock ends with this statement, before the recent lines are locked, so the two
    // are never held together.
    state.figures.lock()->last_error = kept;
  }
  const auto lines = state.recent_lines.lock();
  lines->push_back(std::move(kept));
  if (lines->size() > OutputState::kRecentLines) lines->pop_front();
  return std::nullopt;
}

}  // namespace solvane
