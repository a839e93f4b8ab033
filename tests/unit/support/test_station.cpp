/*
 * Gives tests a throwaway folder, a record of what the bus pushed and the log wrote, and two
 * helpers for looking at files and waiting on threads. Events and log records are gathered by
 * callbacks into guarded lists, and the readers filter a copy of them.
 */
#include "support/test_station.h"

#include <thread>

#include "base/crypto.h"
#include "platform/system.h"

namespace solvane {

TempFolder::TempFolder() : path_(system_temp_dir() / ("solvane-test-" + random_hex(8))) {
  make_folders(path_);
}

TempFolder::~TempFolder() { remove_path(path_); }

// The callback uses `pushed_` through `this`. `subscription_` is declared after it and after
// `bus`, so it is made last and destroyed first.
TestStation::TestStation()
    : subscription_(bus.add([this](const auto& text) { pushed_.lock()->push_back(*text); })) {}

std::vector<Json> TestStation::events(std::string_view name) const {
  std::vector<Json> payloads;
  for (const std::string& text : pushed_.copy()) {
    const Json event = json_literal(text);
    if (text_at(event, "ev") == name) payloads.push_back(member(event, "d"));
  }
  return payloads;
}

std::vector<std::string> TestStation::log_messages() const {
  std::vector<std::string> messages;
  for (const Json& entry : logger.recent_events.copy()) messages.push_back(text_at(entry, "msg"));
  return messages;
}

CapturedRecords::CapturedRecords() {
  set_log_sink([this](LogLevel level, std::string_view message) {
    records_.lock()->emplace_back(level, message);
  });
}

// The sink holds `this`, so it is cleared before `records_` is destroyed.
CapturedRecords::~CapturedRecords() { set_log_sink(nullptr); }

std::vector<std::string> CapturedRecords::at(LogLevel level) const {
  std::vector<std::string> messages;
  for (const auto& [record_level, message] : records_.copy()) {
    if (record_level == level) messages.push_back(message);
  }
  return messages;
}

std::vector<std::string> files_named(const fs::path& folder, std::string_view name_start) {
  std::vector<std::string> contents;
  for (const fs::path& file : list_folder(folder)) {
    if (to_text(file.filename()).starts_with(name_start)) {
      // A matching entry that can't be read still counts, as an empty string.
      contents.push_back(read_file(file).value_or(""));
    }
  }
  return contents;
}

bool eventually(const std::function<bool()>& condition) {
  const Instant deadline = monotonic_now() + 60s;
  // The condition is tested before the deadline, so one that already holds returns without
  // sleeping.
  while (!condition()) {
    if (monotonic_now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace solvane
