#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "logger/notifier.h"
#include "store/store.h"

namespace solvane {

/// A new, empty folder that is removed with all it holds.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  ~TempFolder();

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

/// A clock that moves only when told to. Its wall time starts at `start`.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(UnixMs start = 1'780'000'000'000) : start_(start) {}

  void advance(std::chrono::milliseconds step) { elapsed_ms_ += step.count(); }
  UnixMs wall() const override { return start_ + elapsed_ms_; }
  Instant now() const override { return Instant(24h + std::chrono::milliseconds(elapsed_ms_)); }

 private:
  UnixMs start_;
  std::atomic<std::int64_t> elapsed_ms_ = 0;
};

/// What most modules stand on: a store and the logs in a temporary data folder, and an event bus
/// whose events are kept.
struct TestStation {
  TestStation();

  /// The payloads of the push events with that name, oldest first.
  std::vector<Json> events(std::string_view name) const;
  /// The messages of the event log, toasts included, oldest first.
  std::vector<std::string> log_messages() const;

  TempFolder folder;
  std::unique_ptr<Store> store = store_load(folder.path());
  Logger logger{folder.path()};
  EventBus bus;
  std::atomic<bool> changed = false;
  Notifier notifier{logger, bus, changed};

 private:
  Guarded<std::vector<std::string>> pushed_;
  Subscription subscription_;
};

/// Catches the records of the diagnostic log while it lives.
class CapturedRecords {
 public:
  CapturedRecords();
  CapturedRecords(const CapturedRecords&) = delete;
  ~CapturedRecords();

  /// The messages of that level, oldest first.
  std::vector<std::string> at(LogLevel level) const;

 private:
  Guarded<std::vector<std::pair<LogLevel, std::string>>> records_;
};

/// The contents of the files directly in `folder` whose names begin with `name_start`.
std::vector<std::string> files_named(const fs::path& folder, std::string_view name_start);

/// Waits for another thread to make a condition true; false when it has not within a generous time.
bool eventually(const std::function<bool()>& condition);

}  // namespace solvane
