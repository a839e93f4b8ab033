#pragma once

#include <memory>

#include "app/app_state.h"
#include "base/result.h"

namespace solvane {

/// Loads everything from the data folder and starts the studio's threads. It fails only when that
/// folder cannot be made: whatever else is missing or damaged, the station goes on air without it.
Result<std::unique_ptr<AppState>> app_start(const StartConfig& config);

/// The orderly stop, just before the process ends: returns when everything is saved.
void app_shutdown(AppState& app);

/// Finds the FFmpeg program as the setting says and makes it the one that encoders started from
/// now on run. Asks its version at once, which can take up to 5 s.
void ffmpeg_use(AppState& app, std::string_view configured);

}  // namespace solvane
