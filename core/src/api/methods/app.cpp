#include "api/method_table.h"
#include "app/snapshot.h"
#include "auth/admin_pin.h"
#include "auth/pairing.h"
#include "automation/automation.h"
#include "base/version.h"
#include "library/operations.h"
#include "library/playlists.h"
#include "platform/system.h"
#include "presets/builtin_presets.h"
#include "recorder/recorder.h"
#include "scheduler/schedule.h"
#include "store/store.h"
#include "streamer/outputs_document.h"
#include "streamer/streamer.h"
#include "vault/vault.h"

namespace solvane {
namespace {

/// The remote lines as a screen of that role may see them: their addresses and stream keys can
/// hold passwords, which only the studio's own windows are shown.
Json remote_lines_for(const Store& store, const ComputerSession& session) {
  Json lines = store_get(store, Doc::remotes, "items");
  if (session.is(Role::studio) || !lines.is_array()) return lines;
  for (Json& line : lines) {
    if (!line.is_object()) continue;
    for (const char* secret : {"streamKey", "url"}) {
      if (line.contains(secret)) line[secret] = "";
    }
  }
  return lines;
}

/// For each remote line, whether the vault holds its secret.
Json remote_secrets(const Vault& vault, const Json& lines) {
  Json set = Json::array();
  if (!lines.is_array()) return set;
  for (const Json& line : lines) set.push_back(vault_has(vault, "remote:" + text_at(line, "id")));
  return set;
}

/// `boot` as text, with its "library" and "playlists" written from the library's listing and the
/// stored playlists as they stand, in their sorted places: copies of their trees would take ten
/// times their text, for every screen that connects at the same moment.
std::string boot_text(const Json& boot, std::string_view library, const Json& playlists) {
  std::string text = "{";
  for (const auto& [key, value] : members(boot)) {
    if (text.size() > 1) text += ',';
    json_append_text(text, key);
    text += ':';
    if (key == "library") {
      text += library;
    } else {
      json_dump_append(text, key == "playlists" ? playlists : value);
    }
  }
  text += '}';
  return text;
}

/// Everything a screen needs to draw itself after connecting.
Reply boot(Call& call) {
  AppState& app = call.app;
  const Store& store = *app.doc_store;
  Json boot;
  boot["version"] = program_version();
  boot["platform"] = platform_name();
  boot["role"] = call.session.role;
  boot["name"] = call.session.name;
  boot["dataDir"] = to_text(app.data_dir);
  boot["ports"] = {{"control", app.studio_port}, {"public", app.listener_port.load()}};
  boot["addresses"] = lan_addresses();
  boot["security"] = {{"hasPin", admin_pin_is_set(*app.secret_vault)},
                      {"admin", admin_lock_check(app, call.session).has_value()}};

  boot["settings"] = store_get(store, Doc::settings);
  if (boot["settings"].is_object()) boot["settings"].erase("micStrips");
  // Written in by `boot_text`.
  boot["library"] = nullptr;
  boot["playlists"] = nullptr;
  boot["carts"] = store_get(store, Doc::carts);
  boot["presets"] = {{"mic", voice_presets_builtin()},
                     {"master", master_presets_builtin()},
                     {"custom", store_get(store, Doc::presets)}};
  boot["schedule"] = events_to_json(app.scheduler->state.lock()->events);
  boot["outputs"] = outputs_list_public(*app.streamer);

  boot["server"] = store_get(store, Doc::server);
  boot["returnKeySet"] = vault_has_return_key(*app.secret_vault);
  boot["remotes"] = remote_lines_for(store, call.session);
  boot["remoteSecrets"] = remote_secrets(*app.secret_vault, boot["remotes"]);

  // The probe can take seconds, so it runs on a copy of the location and not under its lock.
  if (const auto ffmpeg = app.ffmpeg_path.copy()) {
    boot["ffmpeg"] = to_text(*ffmpeg);
    boot["ffmpegVersion"] = app.ffmpeg_versions.line_of(*ffmpeg);
  } else {
    boot["ffmpeg"] = nullptr;
    boot["ffmpegVersion"] = nullptr;
  }

  boot["studio"] = studio_snapshot(app);
  const std::string library = app.library_state ? library_list_text(*app.library_state) : "[]";
  const auto playlists = store_view(store, Doc::playlists);
  return prepared_reply(boot_text(boot, library, member(*playlists, "items")));
}

bool recording_running(const AppState& app) { return recorder_is_running(*app.recorder); }

/// Whether closing the studio window would take the station off the air.
bool station_on_air(AppState& app) {
  if (app.streamer && outputs_on_air(*app.streamer)) return true;
  if (app.playout && app.playout->state.lock()->current_deck.has_value()) return true;
  return recording_running(app);
}

Reply check_close(Call& call) {
  const bool on_air = station_on_air(call.app);
  return Json{{"solvane", on_air},
              {"needPin", on_air && admin_pin_is_set(*call.app.secret_vault)},
              {"recording", recording_running(call.app)}};
}

/// The studio window closes after this answer. The PIN is asked by the same rule as the window's
/// question before it, so a window that was told none is needed can always close.
Reply allow_close(Call& call) {
  AppState& app = call.app;
  if (station_on_air(app) && !admin_lock_check(app, call.session) && !admin_pin_entered(call)) {
    return fail("Wrong PIN");
  }
  log_event(app.app_logger, "security", fmt::format("Studio closed by {}", call.session.name),
            LogLevel::warn);
  // The files are finished before the window goes.
  if (recorder_is_running(*app.recorder)) recorder_stop(*app.recorder);
  return true;
}

}  // namespace

void add_app_methods(MethodTable& methods) {
  methods.add("app:boot", boot);
  methods.add("app:closeCheck", check_close);
  methods.add("app:closeAllow", allow_close);
}

}  // namespace solvane
