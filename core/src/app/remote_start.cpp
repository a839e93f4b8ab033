/*
 * Gives the contributor lines their links to the engine, vault and log, and passes on requests to
 * switch them. `remote_create` comes first: without it a switch returns an error and a shutdown
 * does nothing.
 */
#include "app/remote_start.h"

#include "app/app_state.h"
#include "app/audio_start.h"
#include "base/json.h"
#include "mixer/input_names.h"
#include "remote/remote_lines.h"
#include "store/store.h"

namespace solvane {

void remote_create(AppState& app) {
  app.remote_lines = std::unique_ptr<RemoteLines>(new RemoteLines{
      .engine = app.audio->engine_commands,
      .vault = *app.secret_vault,
      // Only this user can enter it, and the lines' private lists of inputs are written there.
      .working_folder = app.temp_dir,
      .log = stream_log_sink(app.app_logger),
      .changed = [&app] { app.changed = true; },
  });
}

void remote_start_auto(AppState& app) {
  // Copied out, so that the view of the store is let go before any line is started.
  const Json remotes = *store_view(*app.doc_store, Doc::remotes);
  for (const Json& line : elements(member(remotes, "items"))) {
    if (bool_at(line, "autoStart")) (void)remote_switch(app, line, true);
  }
}

Result<> remote_switch(AppState& app, const Json& line, bool on) {
  if (!app.remote_lines) return fail("Remote lines are not running");
  // Stopping needs only the id and returns before the FFmpeg lock, so it does not wait for a start
  // that holds it.
  if (!on) {
    remote_stop(*app.remote_lines, text_at(line, "id"));
    return {};
  }
  const auto ffmpeg = app.ffmpeg_path.lock();
  return remote_start(*app.remote_lines, line, remote_input_engine_id(line), *ffmpeg);
}

void remote_shutdown(AppState& app) {
  if (app.remote_lines) remote_kill_all(*app.remote_lines);
}

}  // namespace solvane
