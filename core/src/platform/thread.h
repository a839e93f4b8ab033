#pragma once

#include <functional>
#include <stop_token>
#include <string>
#include <thread>

#include "base/clock.h"

namespace solvane {

/// Names the calling thread for debuggers and process monitors.
void set_thread_name(const std::string& name);

/// Starts a named thread. An exception that ends `body` is logged, never fatal. Destroying the
/// result asks the thread to stop and waits for it, so it is the last member of whatever it uses.
/// When the system has no thread to give, that is logged and the result is not joinable.
[[nodiscard]] std::jthread start_thread(std::string name,
                                        std::function<void(std::stop_token)> body);

/// Starts a thread that pauses for `period` and runs `pass`, again and again. An exception is
/// logged and costs only that pass.
[[nodiscard]] std::jthread start_periodic_thread(std::string name, Duration period,
                                                 std::function<void()> pass);

/// As `start_periodic_thread`, for a short period that must not stretch: each pause is made by
/// `sleep_precisely`. A request to stop is seen between passes.
[[nodiscard]] std::jthread start_precise_periodic_thread(std::string name, Duration period,
                                                         std::function<void()> pass);

/// Sleeps for at least `duration`, measured by the finest timer the system has.
void sleep_precisely(Duration duration);

/// Sleeps, and returns false as soon as the thread is asked to stop.
bool sleep_unless_stopped(const std::stop_token& stop, Duration duration);

}  // namespace solvane
