#include "api/boot.h"
#include "api/method_table.h"
#include "app/snapshot.h"
#include "auth/admin_pin.h"
#include "auth/pairing.h"
#include "automation/automation.h"
#include "base/version.h"
#include "library/library.h"
#include "library/operations.h"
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

/// A first listing's room, before one was ever made: more than a track's or an event's record
/// takes in it.
constexpr std::size_t kListingBytesPerTrack = 512;
constexpr std::size_t kListingBytesPerEvent = 512;

/// Everything a boot holds besides the listings, which `boot_pieces` writes in their places, and
/// the studio snapshot, unless it is shared too.
Json screen_members(AppState& app, const ComputerSession& session, bool shared_studio) {
  const Store& store = *app.doc_store;
  Json boot;
  boot["version"] = program_version();
  boot["platform"] = platform_name();
  boot["role"] = session.role;
  boot["name"] = session.name;
  boot["dataDir"] = to_text(app.data_dir);
  boot["ports"] = {{"control", app.studio_port}, {"public", app.listener_port.load()}};
  boot["addresses"] = lan_addresses();
  boot["security"] = {{"hasPin", admin_pin_is_set(*app.secret_vault)},
                      {"admin", admin_lock_check(app, session).has_value()}};

  boot["settings"] = store_get(store, Doc::settings);
  if (boot["settings"].is_object()) boot["settings"].erase("micStrips");
  boot["library"] = nullptr;
  boot["playlists"] = nullptr;
  boot["carts"] = store_get(store, Doc::carts);
  boot["presets"] = {{"mic", voice_presets_builtin()},
                     {"master", master_presets_builtin()},
                     {"custom", store_get(store, Doc::presets)}};
  boot["schedule"] = nullptr;
  boot["outputs"] = outputs_list_public(*app.streamer);

  boot["server"] = store_get(store, Doc::server);
  boot["returnKeySet"] = vault_has_return_key(*app.secret_vault);
  boot["remotes"] = remote_lines_for(store, session);
  boot["remoteSecrets"] = remote_secrets(*app.secret_vault, boot["remotes"]);

  // The probe can take seconds, so it runs on a copy of the location and not under its lock.
  if (const auto ffmpeg = app.ffmpeg_path.copy()) {
    boot["ffmpeg"] = to_text(*ffmpeg);
    boot["ffmpegVersion"] = app.ffmpeg_versions.line_of(*ffmpeg);
  } else {
    boot["ffmpeg"] = nullptr;
    boot["ffmpegVersion"] = nullptr;
  }

  boot["studio"] = shared_studio ? Json() : studio_snapshot(app);
  return boot;
}

}  // namespace

namespace {

/// A shared listing: one that finds it under way for another waits for it, or, given `again`, is
/// told nothing and goes on through `again` once it is built.
std::optional<http::SharedBytes> shared(BuiltOnce& once, std::uint64_t version,
                                        const BuiltOnce::Build& build,
                                        const BuiltOnce::Again& again) {
  if (!again) return once.get(version, build);
  return once.get(version, build, again);
}

std::optional<http::SharedBytes> shared_library(AppState& app, const BuiltOnce::Again& again) {
  if (!app.library_state) return std::make_shared<const std::string>("[]");
  LibraryState& library = *app.library_state;
  // Read before the records, so that a change in between is taken for a newer revision.
  const std::uint64_t revision = library.revision;
  return shared(
      library.shared_listing, revision,
      [&](std::size_t last_size) {
        const std::size_t tracks = library.db.lock()->tracks.all().size();
        return http::share_made(app.sent_budget,
                                std::max(last_size, tracks * kListingBytesPerTrack),
                                [&] { return library_list_text(library); });
      },
      again);
}

std::optional<http::SharedBytes> shared_playlists(AppState& app, const BuiltOnce::Again& again) {
  if (!app.library_state) return std::make_shared<const std::string>("{}");
  Playlists& playlists = app.library_state->playlists;
  const auto picture = playlists.now();
  return shared(
      playlists.shared_items, picture->version,
      [&](std::size_t) {
        return http::share_made(app.sent_budget, picture->items_size(),
                                [&] { return picture->items_text(); });
      },
      again);
}

std::optional<http::SharedBytes> shared_schedule(AppState& app, const BuiltOnce::Again& again) {
  const std::shared_ptr<const Schedule> schedule = app.scheduler->snapshot();
  return shared(
      app.scheduler->listing, schedule->version,
      [&](std::size_t last_size) {
        return http::share_made(
            app.sent_budget, std::max(last_size, schedule->events.size() * kListingBytesPerEvent),
            [&] { return json_dump(events_to_json(schedule->events)); });
      },
      again);
}

}  // namespace

http::SharedBytes library_listing(AppState& app) { return *shared_library(app, nullptr); }

std::optional<http::SharedBytes> library_listing(AppState& app, const BuiltOnce::Again& again) {
  return shared_library(app, again);
}

http::SharedBytes schedule_listing(AppState& app) { return *shared_schedule(app, nullptr); }

std::optional<http::SharedBytes> schedule_listing(AppState& app, const BuiltOnce::Again& again) {
  return shared_schedule(app, again);
}

namespace {

/// Everything a screen needs to draw itself after connecting, for a caller that takes it whole.
/// The screen socket sends it in pieces instead (`boot_pieces`).
Reply boot(Call& call) {
  const auto listings = boot_listings(call.app);
  if (!listings) return fail("{}", kNoRoomForListings);
  std::string text;
  for (const auto& piece : boot_pieces(call.app, call.session, *listings, "", "")) text += *piece;
  return prepared_reply(std::make_shared<const std::string>(std::move(text)));
}

}  // namespace

BootListingsAsked boot_listings(AppState& app, const BuiltOnce::Again& again) {
  BootListings listings;
  for (auto [listing, make] : {std::pair{&listings.library, &shared_library},
                               std::pair{&listings.playlists, &shared_playlists},
                               std::pair{&listings.schedule, &shared_schedule}}) {
    auto made = make(app, again);
    if (!made) return {.ready = false};
    if (!*made) return {};
    *listing = std::move(*made);
  }
  return {.listings = std::move(listings)};
}

std::optional<BootListings> boot_listings(AppState& app) {
  return boot_listings(app, nullptr).listings;
}

std::vector<http::SharedBytes> boot_pieces(AppState& app, const ComputerSession& session,
                                           const BootListings& listings, std::string head,
                                           std::string_view tail) {
  std::vector<http::SharedBytes> pieces;
  std::string text = std::move(head);
  text += '{';
  bool first = true;
  // In their sorted places, as every answer is written.
  const Json members_of_screen = screen_members(app, session, listings.studio != nullptr);
  for (const auto& [key, value] : members(members_of_screen)) {
    if (!std::exchange(first, false)) text += ',';
    json_append_text(text, key);
    text += ':';
    const http::SharedBytes* shared = key == "library"     ? &listings.library
                                      : key == "playlists" ? &listings.playlists
                                      : key == "schedule"  ? &listings.schedule
                                      : key == "studio"    ? &listings.studio
                                                           : nullptr;
    if (shared && *shared) {
      pieces.push_back(std::make_shared<const std::string>(std::exchange(text, {})));
      pieces.push_back(*shared);
    } else {
      json_dump_append(text, value);
    }
  }
  text += '}';
  text += tail;
  pieces.push_back(std::make_shared<const std::string>(std::move(text)));
  return pieces;
}

namespace {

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
