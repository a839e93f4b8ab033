/*
 * Both periodic starters hand their loop to `start_thread`, which names the thread and logs what
 * escapes the body. The stop token of the returned jthread ends the loops.
 */
#include "platform/thread.h"

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/log.h"

namespace solvane {

std::jthread start_thread(std::string name, std::function<void(std::stop_token)> body) {
  try {
    // `name` is copied, not moved, because the handler below still logs it.
    return std::jthread([name, body = std::move(body)](const std::stop_token& stop) {
      set_thread_name(name);
      run_logging_exceptions(name, [&] { body(stop); });
    });
  } catch (const std::system_error& error) {
    log_error("cannot start thread {}: {}", name, error.what());
    return {};
  }
}

std::jthread start_periodic_thread(std::string name, Duration period, std::function<void()> pass) {
  return start_thread(name, [name, period, pass = std::move(pass)](const std::stop_token& stop) {
    while (sleep_unless_stopped(stop, period)) run_logging_exceptions(name, pass);
  });
}

std::jthread start_precise_periodic_thread(std::string name, Duration period,
                                           std::function<void()> pass) {
  return start_thread(name, [name, period, pass = std::move(pass)](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      sleep_precisely(period);
      // The pause cannot be cut short, so a stop requested during it is noticed here and skips the
      // pass.
      if (!stop.stop_requested()) run_logging_exceptions(name, pass);
    }
  });
}

bool sleep_unless_stopped(const std::stop_token& stop, Duration duration) {
  std::mutex mutex;
  std::condition_variable_any stopped;
  std::unique_lock lock(mutex);
  // The predicate is never true, so a spurious wake-up resumes waiting; only the time-out or a
  // stop request ends it.
  stopped.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace solvane
