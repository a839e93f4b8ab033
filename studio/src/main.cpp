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
void run_working_process(const CommandLine& command_line) {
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

  // The studio's windows plug in here; until then the windowed process serves as headless does.
  run_headless(app);
  app_shutdown(app);
  // Everything is saved. The studio's threads still run, so nothing may be destroyed under them.
  std::quick_exit(EXIT_SUCCESS);
}

void studio_main(const CommandLine& command_line) {
  keep_standard_streams_open();
  const bool unsupervised = command_line.has_flag("--child") ||
                            command_line.has_flag("--headless") ||
                            command_line.has_flag("--no-guard");
  const auto executable = executable_path();
  if (unsupervised || !executable) {
    run_working_process(command_line);
  } else {
    supervise_child(*executable, command_line.arguments);
  }
}

}  // namespace
}  // namespace solvane

int main(int argc, char** argv) { solvane::studio_main({argc, argv}); }
