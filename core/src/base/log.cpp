#include "base/log.h"

#include "base/guarded.h"

namespace solvane {
namespace {

Guarded<LogSink>& installed_sink() {
  // Never destroyed: a thread may still log while the process exits.
  static auto* const sink = new Guarded<LogSink>;
  return *sink;
}

}  // namespace

void set_log_sink(LogSink sink) { *installed_sink().lock() = std::move(sink); }

void log_record(LogLevel level, std::string_view message) {
  const auto sink = installed_sink().lock();
  if (*sink) (*sink)(level, message);
}

bool run_logging_exceptions(std::string_view what, const std::function<void()>& work) {
  try {
    work();
    return true;
  } catch (const std::exception& error) {
    log_error("{}: {}", what, error.what());
    return false;
  }
}

}  // namespace solvane
