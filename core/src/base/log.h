#pragma once

// The process-wide diagnostic log, for engineers. What operators should see goes to the event log
// (logger/logger.h), which also writes here. Any thread but a render thread may log.

#include <fmt/core.h>

#include <functional>
#include <string_view>

namespace solvane {

enum class LogLevel { info, warn, error };

using LogSink = std::function<void(LogLevel, std::string_view message)>;

/// Records go to the sink one at a time; without a sink they are dropped.
void set_log_sink(LogSink sink);
void log_record(LogLevel level, std::string_view message);

template <class... Args>
void log_info(fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::info, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_warn(fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::warn, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_error(fmt::format_string<Args...> format, Args&&... args) {
  log_record(LogLevel::error, fmt::format(format, std::forward<Args>(args)...));
}

/// Runs `work`; an exception is logged under the name `what` and gives false.
bool run_logging_exceptions(std::string_view what, const std::function<void()>& work);

}  // namespace solvane
