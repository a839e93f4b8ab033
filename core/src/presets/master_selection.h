#pragma once

// Which master settings are in force, and how a preset or a patch changes them. Pure: the caller
// holds the mixer lock, hands the result to the engine and stores it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fwd.h"
#include "base/result.h"
#include "presets/builtin_presets.h"
#include "presets/master_cfg.h"

namespace solvane {

struct MasterSelection {
  MasterCfg master_cfg;
  /// The master preset last selected, kept when a patch changes the settings. May be empty.
  std::string master_preset;
  bool operator==(const MasterSelection&) const = default;
};

/// A user's master preset by name, as stored; the caller knows where users' presets are kept.
using UserPresetFind = std::function<std::optional<Json>(std::string_view name)>;

/// The preset with that name, built-in before the user's, replaces the settings whole: what it
/// leaves out takes the defaults. Then the patch (an object) is merged into the settings. Fails
/// with "Unknown preset" or the reader's message, and then nothing of `current` has changed.
/// With neither, gives `current`.
Result<MasterSelection> master_select(const MasterSelection& current,
                                      const std::optional<std::string>& name,
                                      const std::optional<Json>& patch,
                                      const UserPresetFind& find_user);

/// What is in force at start from the "settings" document: its "masterPreset" when that is a
/// text, and its "master" when that reads, else the built-in preset of that name, else the
/// defaults. Users' presets are not consulted.
MasterSelection master_selection_restore(const Json& settings);

}  // namespace solvane
