#include "app/tick.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "ads/plan.h"
#include "app/snapshot.h"
#include "auth/pairing.h"
#include "automation/ad_breaks.h"
#include "automation/automation.h"
#include "automation/dead_air.h"
#include "automation/scheduled.h"
#include "base/interval.h"
#include "base/json.h"
#include "base/log.h"
#include "logger/event_bus.h"
#include "platform/thread.h"
#include "recorder/recorder.h"
#include "remote/audio_links.h"

namespace solvane {
namespace {

constexpr auto kTickPeriod = 20ms;

/// Builds the "studio" snapshot and sends it to the screens on a thread of its own: with the
/// rundown at its bound that takes tens of milliseconds, which the decks must not wait for. One
/// asked for while another is built is built after it, so the last one sent is never older than
/// the last change. What it built last is kept (`LatestSnapshot`) for the screens that connect or
/// ask, so that this is the one place where the pushed snapshot is built.
class SnapshotSender {
 public:
  explicit SnapshotSender(AppState& app)
      : app_(app),
        thread_(start_thread("snapshots", [this](const std::stop_token& stop) { run(stop); })) {}

  /// `changed`: something the screens show has changed, rather than a screen wanting one.
  void ask(bool changed) {
    // Without a thread of its own, as when the system had none to give, the tick builds it.
    if (!thread_.joinable()) return send(changed);
    {
      const std::lock_guard lock(mutex_);
      asked_ = true;
      changed_ = changed_ || changed;
    }
    asked_for_.notify_one();
  }

 private:
  void run(const std::stop_token& stop) {
    for (;;) {
      bool changed = false;
      {
        std::unique_lock lock(mutex_);
        if (!asked_for_.wait(lock, stop, [this] { return asked_; })) return;
        asked_ = false;
        changed = std::exchange(changed_, false);
      }
      run_logging_exceptions("studio snapshot", [this, changed] { send(changed); });
    }
  }

  void send(bool changed) {
    LatestSnapshot& latest = app_.latest_snapshot;
    const std::uint64_t number = latest.begin();
    // Nobody to send it to: the next screen that connects asks for one.
    if (app_.event_bus.empty() && !latest.awaited()) return latest.publish(number, nullptr, {});
    std::string text;
    try {
      text = event_text("studio", studio_snapshot(app_));
    } catch (...) {
      // Those who wait for this build are answered rather than left until the next change.
      latest.publish(number, nullptr, {});
      throw;
    }
    // Wanted by a screen when nothing had changed: the screens have this one already.
    if (auto last = latest.last_event(); !changed && last && *last == text) {
      return latest.publish(number, std::move(last), {});
    }
    latest.publish(number, app_.event_bus.counted(std::move(text)),
                   [this](const http::SharedBytes& event) { app_.event_bus.notify(event); });
  }

  AppState& app_;
  std::mutex mutex_;
  std::condition_variable_any asked_for_;
  bool asked_ = false;
  bool changed_ = false;
  std::jthread thread_;
};

class Tick {
 public:
  explicit Tick(AppState& app) : app_(app), snapshots_(std::make_shared<SnapshotSender>(app)) {}

  void operator()() {
    if (!recovered_) {
      schedule_mark_past(*app_.schedule_duties);
      automation_recover_scheduled(*app_.schedule_duties);
      recovered_ = true;
    }
    const Instant now = monotonic_now();
    note_lateness(now);
    step_decks();
    if (scheduled_.is_due(now)) {
      schedule_fire_due(*app_.schedule_duties);
      ads_air_due_breaks(*app_.playout, *app_.commercials);
      recorder_tick(*app_.recorder, unix_now());
      dead_air_watch(*app_.dead_air);
      if (app_.audio_links) mic_watch_due(*app_.audio_links, now);
    }
    if (recorder_levels_.is_due(now)) {
      if (auto levels = recorder_levels(*app_.recorder)) emit_event(app_.event_bus, "rec", *levels);
    }
    // A change within 150 ms of the last snapshot waits in the flag, and the clock is left alone
    // while nothing changed, so that the next change goes out at once. The snapshot is built
    // after the flag is cleared, so a change in between is either in it or sets the flag again.
    LatestSnapshot& latest = app_.latest_snapshot;
    if ((app_.changed || latest.wanted()) && snapshot_.is_due(now)) {
      // Marked out of date before the flag is cleared, so that who looks finds one or the other.
      latest.ask();
      snapshots_->ask(app_.changed.exchange(false));
    }
    if (save_.is_due(now)) {
      playout_try_save_session(*app_.playout);
      save_paired_computers(*app_.doc_store, *app_.security_state);
    }
  }

 private:
  /// A pass that comes well after its time leaves decks unstepped: said once per report period,
  /// with the worst delay seen in it.
  void note_lateness(Instant now) {
    if (last_pass_) worst_late_ = std::max(worst_late_, now - *last_pass_ - kTickPeriod);
    last_pass_ = now;
    if (!report_.is_due(now)) return;
    if (worst_late_ > kTickPeriod) {
      log_warn("The automation tick ran {} ms late",
               std::chrono::duration_cast<std::chrono::milliseconds>(worst_late_).count());
    }
    worst_late_ = {};
  }

  void step_decks() {
    const auto automation = app_.playout->state.lock();
    automation_deck_step(*automation, app_.playout->links);
    if (std::exchange(automation->changed, false)) app_.changed = true;
  }

  AppState& app_;
  /// Shared by the copies of the tick, and stopped with the last.
  std::shared_ptr<SnapshotSender> snapshots_;
  bool recovered_ = false;
  std::optional<Instant> last_pass_;
  Duration worst_late_{};
  Interval report_{10s};
  Interval save_{4s};
  Interval snapshot_{150ms};
  Interval scheduled_{500ms};
  Interval recorder_levels_{100ms};
};

}  // namespace

std::jthread start_tick(AppState& app) {
  return start_periodic_thread("automation", kTickPeriod, Tick(app));
}

}  // namespace solvane
