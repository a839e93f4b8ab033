#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "api/serve.h"
#include "app/lifecycle.h"
#include "auth/auth_state.h"
#include "base/text.h"
#include "fatal_error.h"
#include "platform/system.h"
#include "shared/app_folders.h"
#include "shared/command_line.h"
#include "shared/file_logger.h"
#include "supervisor.h"
#ifdef SOLVANE_WINDOWS
#include "shared/window/web_window.h"
#include "studio_windows.h"
#endif
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace solvane {
namespace {

StartConfig read_start_config(const CommandLine& command_line) {
  const auto port = [&](std::string_view flag) {
    return parse_integer<std::uint16_t>(command_line.flag_value(flag).value_or(""));
  };
  const auto data = command_line.flag_value("--data");
  StartConfig config{.data_dir = data ? to_path(*data) : app_dir("data"),
                     .assets_dir = assets_dir(),
                     .language = installed_language(),
                     .public_port = port("--public-port"),
                     .no_audio = command_line.has_flag("--no-audio")};
  config.studio_port = port("--port").value_or(config.studio_port);
  return config;
}

void run_headless(AppState& app) {
  const unsigned port = app.studio_port;
  std::printf(
      "Kestrava Solvane server running on port %u. Studio link: "
      "http://127.0.0.1:%u/auth/launch?t=%s\n",
      port, port, auth_new_launch_token(*app.security_state).c_str());
  std::fflush(stdout);
  wait_for_interrupt();
}

/// Without its network threads the studio can do nothing: the process ends abnormally, so that a
/// supervisor tries again.
std::unique_ptr<http::Runtime> build_runtime() {
  try {
    return std::make_unique<http::Runtime>();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "runtime: %s\n", error.what());
    std::exit(EXIT_FAILURE);
  }
}

/// A start that fails returns, and so ends with code 0: starting it again would not help.
void run_working_process(const CommandLine& command_line, int& argc, char** argv) {
  prepare_for_broadcast();
  StartConfig config = read_start_config(command_line);
  set_log_sink(FileLogger(config.data_dir / "logs" / "solvane.log"));

  const auto runtime = build_runtime();
  const auto listener = bind_studio_port(*runtime, config.studio_port);
  if (!listener) return show_fatal_error(listener.error());
  config.studio_port = (*listener)->port();

  const auto started = app_start(config);
  if (!started) return show_fatal_error(started.error());
  AppState& app = **started;
  serve(app, *runtime, **listener);

#ifdef SOLVANE_WINDOWS
  if (!command_line.has_flag("--headless") && display_available()) {
    if (const auto exit_code = run_studio_windows(app, command_line, argc, argv)) {
      // The shell has shut the core down.
      std::quick_exit(*exit_code);
    }
    // Without its main window the station still serves, until it is told to stop.
    wait_for_interrupt();
  } else {
    run_headless(app);
  }
#else
  run_headless(app);
#endif
  app_shutdown(app);
#ifdef __SANITIZE_ADDRESS__
  // quick_exit skips the leak check that runs at a normal exit; what is still in use is reachable.
  __lsan_do_leak_check();
#endif
  // Everything is saved. The studio's threads still run, so nothing may be destroyed under them.
  std::quick_exit(EXIT_SUCCESS);
}

void studio_main(int& argc, char** argv) {
  const CommandLine command_line(argc, argv);
  keep_standard_streams_open();
  const bool unsupervised = command_line.has_flag("--child") ||
                            command_line.has_flag("--headless") ||
                            command_line.has_flag("--no-guard");
  const auto executable = executable_path();
  if (unsupervised || !executable) {
    run_working_process(command_line, argc, argv);
  } else {
    supervise_child(*executable, command_line.arguments);
  }
}

}  // namespace
}  // namespace solvane

int main(int argc, char** argv) {
#ifdef SOLVANE_WINDOWS
  solvane::window::run_as_web_process_if_asked(argc, argv);
#endif
  solvane::studio_main(argc, argv);
}
