#include "app/lifecycle.h"

#include "ads/firing.h"
#include "app/audio_start.h"
#include "app/engine_event_loop.h"
#include "app/phone_start.h"
#include "app/remote_start.h"
#include "app/tick.h"
#include "audio/decoder.h"
#include "auth/auth_state.h"
#include "auth/pairing.h"
#include "automation/automation.h"
#include "automation/cart_wall.h"
#include "automation/dead_air.h"
#include "automation/now_playing.h"
#include "automation/prelisten.h"
#include "automation/scheduled.h"
#include "base/crypto.h"
#include "base/json.h"
#include "base/version.h"
#include "broadcast/listener_server.h"
#include "broadcast/rds.h"
#include "broadcast/server_config.h"
#include "ffmpeg/locate.h"
#include "guide/guide_documents.h"
#include "library/codes.h"
#include "library/library.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "recorder/recorder.h"
#include "remote/audio_links.h"
#include "remote/remote_lines.h"
#include "store/backups.h"
#include "store/settings.h"
#include "streamer/streamer.h"
#include "streamer/titles.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr auto kBackupCheckPeriod = 6h;
/// How long a recording output may take to finish its file when the studio closes.
constexpr auto kRecordingCloseGrace = 5s;
constexpr std::uint16_t kDefaultListenerPort = 8000;

/// Random bytes in the name of a temporary folder that stands in for the usual one.
constexpr std::size_t kStandInNameBytes = 8;

/// The studio port is this process's by now, so a stand-in folder of the port that this user
/// owns is a previous run's, left behind by a crash with the encoders' secrets in it.
void remove_stand_in_temp_dirs(const fs::path& shared, std::uint16_t studio_port) {
  const std::string prefix = fmt::format("kestrava-solvane-{}-", studio_port);
  for (const fs::path& entry : list_folder(shared)) {
    const std::string name = to_text(entry.filename());
    if (!name.starts_with(prefix)) continue;
    const std::string_view random = std::string_view(name).substr(prefix.size());
    const bool is_stand_in = random.size() == 2 * kStandInNameBytes &&
                             random.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (is_stand_in && is_own_folder(entry)) remove_path(entry);
  }
}

/// The usual name is predictable and lies in a shared place; when someone else has taken it, the
/// studio works in a folder with a random name instead.
fs::path make_temp_dir(std::uint16_t studio_port) {
  const fs::path shared = system_temp_dir();
  remove_stand_in_temp_dirs(shared, studio_port);
  fs::path folder = shared / fmt::format("kestrava-solvane-{}", studio_port);
  if (const auto made = make_private_folder(folder); !made) {
    log_warn("temporary folder {}: {}", to_text(folder), made.error());
    folder += "-" + random_hex(kStandInNameBytes);
    make_private_folder(folder);
    return folder;
  }
  // The port is this process's now, so all that lies here is a previous run's, which a crash
  // left behind: among it the encoders' secrets.
  for (const fs::path& entry : list_folder(folder)) remove_path(entry);
  return folder;
}

/// FFmpeg draws the video card's text and takes its font only as a file of its own.
void copy_card_font(const AppState& app) {
  const auto font = read_file(app.assets_dir / "ZovodeDido.ttf");
  if (!font) return;
  make_private_folder(app.temp_dir);
  write_file(app.temp_dir / "card.ttf", *font);
}

/// A document that cannot be saved lives on in memory, and is lost with the next crash: the
/// operator has to hear of it, and of its end.
void report_saving(const Notifier& notifier, Doc doc, const std::string* reason) {
  if (!reason) {
    toast_notify(notifier, "All changes saved again", ToastKind::ok);
    return;
  }
  toast_notify(notifier,
               fmt::format("Cannot save {}: {} — changes are kept and saving is retried",
                           kDocNames[doc], *reason),
               ToastKind::error);
}

void open_documents(AppState& app, const StartConfig& config) {
  app.doc_store = store_load(app.data_dir);
  Store& store = *app.doc_store;
  store.on_saving = [&notifier = app.notifier](Doc doc, const std::string* reason) {
    report_saving(notifier, doc, reason);
  };
  app.threads.push_back(start_thread(
      "store-flush", [&store](const std::stop_token& stop) { store_flush_loop(store, stop); }));
  app.secret_vault = vault_open(app.data_dir);
  settings_complete(store, config.language);
  app.security_state = auth_load(store);
}

void choose_listener_address(AppState& app, const StartConfig& config) {
  Json server = server_defaults();
  json_deep_merge(server, store_get(*app.doc_store, Doc::server));
  if (config.public_port) server["port"] = *config.public_port;
  store_put(*app.doc_store, Doc::server, server);
  const std::uint64_t port = uint_at(server, "port", kDefaultListenerPort);
  app.listener_port = std::in_range<std::uint16_t>(port) ? port : kDefaultListenerPort;
  app.listener_on_lan = bool_at(server, "lan", true);
}

/// What plays beside the programme decks and what watches the programme. All three hear from
/// the engine through its reports; the automation plugs its pause and backup audio into the watch.
void build_playout_extras(AppState& app) {
  EngineReports& reports = *app.engine_reports;
  EngineCommands& engine = app.audio->engine_commands;
  app.cart_wall = std::make_unique<CartWall>(*app.doc_store, *app.library_state, engine,
                                             reports.playing_carts, app.notifier);
  app.prelisten =
      std::make_unique<PrelistenDeck>(*app.library_state, engine, reports.prelisten, app.changed);
  app.dead_air = std::make_unique<DeadAirWatch>(
      DeadAirLinks{.store = *app.doc_store,
                   .notifier = app.notifier,
                   .last_meters = reports.last_meters,
                   .clock = real_clock(),
                   .automation_paused = [&app] { return app.playout->state.lock()->paused; },
                   .start_backup_audio =
                       [&app] {
                         Playout& playout = *app.playout;
                         automation_backup_audio(*playout.state.lock(), playout.links);
                       }});
}

void build_streamer(AppState& app) {
  app.streamer = std::make_shared<Streamer>(StreamerLinks{
      .temp_dir = app.temp_dir,
      .data_dir = app.data_dir,
      .store = *app.doc_store,
      .vault = *app.secret_vault,
      .feeds = app.audio->feed_subscribers,
      .log = stream_log_sink(app.app_logger),
      .changed = [&app] { app.changed = true; },
  });
  *app.streamer->ffmpeg.lock() = app.ffmpeg_path.copy();
}

/// The encoders run from the first moment; the listeners' port opens later, in `serve`.
void build_listener_server(AppState& app) {
  const fs::path hls_dir = app.temp_dir / "hls";
  make_folders(hls_dir);
  app.listener_server = std::make_unique<ListenerServer>(
      ListenerServerLinks{.hls_dir = hls_dir,
                          .feeds = app.audio->feed_subscribers,
                          .log = stream_log_sink(app.app_logger),
                          .changed = [&app] { app.changed = true; }});
  server_start(*app.listener_server, station_server_doc(*app.doc_store), app.ffmpeg_path.copy(),
               vault_has_return_key(*app.secret_vault));
}

/// The radiotext of a track on air, with the station's name.
void send_radiotext(AppState& app, const Track& track, const std::string& show) {
  const std::string station = text_at(*store_view(*app.doc_store, Doc::settings), "stationName");
  rds_send_now_playing(*app.rds, *app.doc_store, track, show, station);
}

void build_playout(AppState& app) {
  app.now_playing = std::make_unique<NowPlaying>();
  app.rds = std::make_unique<RdsOutput>(app.app_logger);
  app.playout = std::make_unique<Playout>(PlayoutLinks{
      .store = *app.doc_store,
      .library = *app.library_state,
      .notifier = app.notifier,
      .engine = app.audio->engine_commands,
      .clock = real_clock(),
      .load_deck =
          [](const std::string& path, double start, std::shared_ptr<DeckStatus> status) {
            return deck_load(to_path(path), start, std::move(status));
          },
      .now_playing =
          [&app](const Track& track, const std::string& show) {
            nowplaying_update(*app.now_playing, *app.doc_store, app.event_bus, track, show,
                              unix_now());
            const std::string shown = text_at(app.now_playing->record.copy(), "show");
            outputs_push_metadata(*app.streamer, {track.title, track.artist, shown, track.code});
            app.listener_server->title.set(listener_title_of(track));
            send_radiotext(app, track, show);
          },
      .short_on_air = [&app](const Track& track,
                             const std::string& show) { send_radiotext(app, track, show); },
  });
  app.playout->session_at_start = store_get(*app.doc_store, Doc::session);
  rundown_load(*app.playout->state.lock(), app.playout->session_at_start);
}

/// The schedule and its duties.
void build_schedule(AppState& app) {
  SchedulerState loaded = scheduler_from_doc(store_get(*app.doc_store, Doc::schedule), unix_now());
  // An event read without a usable id or start gets one: stored now, it keeps it. From here on
  // the tick stores only what has fired, and edits only the events.
  store_put(*app.doc_store, Doc::schedule, scheduler_to_doc(loaded));
  app.scheduler = std::make_unique<Scheduler>(std::move(loaded));
  app.guides = std::make_unique<GuideDocuments>();
  ScheduledSwitches switches{
      // An empty list means every enabled output of that kind; with ids the kind does not matter.
      .outputs =
          [&app](bool recording, const std::vector<std::string>& ids, bool start) {
            if (ids.empty()) {
              if (start) {
                (void)outputs_start_all(app.streamer, recording);
              } else {
                outputs_stop_all(*app.streamer, recording);
              }
              return;
            }
            for (const std::string& id : ids) {
              if (start) {
                (void)output_start(app.streamer, id);
              } else {
                output_stop(*app.streamer, id);
              }
            }
          },
      .remote_line = [&app](const Json& line, bool on) { (void)remote_switch(app, line, on); },
      .recording_runs = [&app] { return recorder_is_running(*app.recorder); },
      .start_recording =
          [&app](const std::string& name, const std::string& host, std::optional<UnixMs> stop) {
            return recorder_start_scheduled(*app.recorder, name, host, stop);
          },
      .start_auto_outputs = [&app] { outputs_start_auto(app.streamer); },
      .mic_preset =
          [&app](const std::string& preset) { mic_strips_select_preset(*app.mixer, preset); },
  };
  app.schedule_duties = std::make_unique<ScheduleDuties>(ScheduleDuties{
      .scheduler = *app.scheduler,
      .playout = *app.playout,
      .switches = std::move(switches),
      .show_changed =
          [&app](std::string_view show) {
            nowplaying_set_show(*app.now_playing, app.event_bus, show);
            outputs_push_show(*app.streamer, show);
          },
  });
}

/// Each module's state, built from its documents once the settings are complete and before any
/// thread that drives them runs. Modules that come later take their place here, in the order in
/// which they depend on each other.
void build_subsystems(AppState& app, const StartConfig& config) {
  ffmpeg_use(app, text_at(*store_view(*app.doc_store, Doc::settings), "ffmpegPath"));
  copy_card_font(app);
  choose_listener_address(app, config);
  app.library_state = library_load(*app.doc_store, app.notifier);
  library_assign_codes(*app.library_state);
  library_start_threads(*app.library_state);
  app.commercials = std::make_unique<Commercials>();
  ads_seed_fired(*app.commercials, *store_view(*app.doc_store, Doc::ads));
  audio_start(app);
  build_streamer(app);
  app.mixer = std::make_unique<Mixer>(*app.doc_store, app.audio->engine_commands,
                                      app.audio->device_commands, app.notifier);
  mixer_start(*app.mixer, app.no_audio);
  build_listener_server(app);
  app.engine_reports = std::make_unique<EngineReports>();
  build_playout(app);
  app.recorder = std::make_unique<Recorder>(RecorderLinks{.store = *app.doc_store,
                                                          .mixer = *app.mixer,
                                                          .engine = app.audio->engine_commands,
                                                          .notifier = app.notifier,
                                                          .ffmpeg = app.ffmpeg_path,
                                                          .data_dir = app.data_dir});
  build_playout_extras(app);
  remote_create(app);
  app.audio_links = std::make_unique<AudioLinks>(*app.playout, *app.mixer);
  build_schedule(app);
  phone_create(app);
}

/// On a thread of their own, because a backup waits for the disk and a segue cannot.
void start_daily_backups(AppState& app) {
  app.threads.push_back(start_thread("backup", [&app](const std::stop_token& stop) {
    do {
      store_daily_backup(*app.doc_store, unix_now());
    } while (sleep_unless_stopped(stop, kBackupCheckPeriod));
  }));
}

}  // namespace

AppState::AppState(const StartConfig& config)
    : data_dir(absolute_path(config.data_dir)),
      assets_dir(config.assets_dir),
      temp_dir(make_temp_dir(config.studio_port)),
      studio_port(config.studio_port),
      no_audio(config.no_audio),
      app_logger(data_dir) {}

AppState::~AppState() = default;

void ffmpeg_use(AppState& app, std::string_view configured) {
  auto found = ffmpeg_locate(configured);
  if (found) app.ffmpeg_versions.line_of(*found);
  if (app.streamer) *app.streamer->ffmpeg.lock() = found;
  *app.ffmpeg_path.lock() = std::move(found);
}

Result<std::unique_ptr<AppState>> app_start(const StartConfig& config) {
  if (const auto made = make_folders(config.data_dir); !made) {
    return fail("Cannot create data folder: {}", made.error());
  }
  auto app = std::make_unique<AppState>(config);
  open_documents(*app, config);
  build_subsystems(*app, config);

  // The tick's first pass starts the outputs marked "autoStart", with the rest of recovery.
  app->threads.push_back(start_engine_events(*app));
  app->threads.push_back(start_tick(*app));
  phone_start(*app);
  remote_start_auto(*app);
  start_daily_backups(*app);

  log_event(app->app_logger, "app",
            fmt::format("Kestrava Solvane {} started · FFmpeg: {} · data: {}", program_version(),
                        app->ffmpeg_path.copy() ? "found" : "NOT FOUND", to_text(app->data_dir)));
  return app;
}

void app_shutdown(AppState& app) {
  if (app.playout) playout_save_session(*app.playout);
  if (app.streamer) outputs_shutdown(*app.streamer, kRecordingCloseGrace);
  save_paired_computers(*app.doc_store, *app.security_state);
  if (app.listener_server) encoders_stop_all(*app.listener_server);
  remote_shutdown(app);
  if (app.library_state) library_save(*app.library_state);
  // Every document is written, changed or not, so that each file is whole and current.
  store_mark_all_dirty(*app.doc_store);
  store_flush(*app.doc_store);
  audio_stop(app);
}

}  // namespace solvane
