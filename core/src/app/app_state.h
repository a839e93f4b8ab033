#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/latest_snapshot.h"
#include "base/built_once.h"
#include "base/guarded.h"
#include "ffmpeg/locate.h"
#include "http/budget.h"
#include "logger/notifier.h"
#include "platform/files.h"

namespace solvane {

// Only named here, so that a file compiles just the modules it uses.
struct AudioLinks;
struct AudioSystem;
struct AuthState;
struct CartWall;
struct Commercials;
struct DeadAirWatch;
struct EngineReports;
class GuideDocuments;
struct LibraryState;
class ListenerServer;
struct Mixer;
struct NowPlaying;
struct Playout;
struct PhoneSystem;
struct PrelistenDeck;
struct RdsOutput;
struct RemoteLines;
struct Recorder;
struct ScheduleDuties;
struct Scheduler;
struct Store;
struct Streamer;
struct Vault;

/// What the command line and the installation tell the core.
struct StartConfig {
  fs::path data_dir;
  fs::path assets_dir;
  std::optional<std::string> language;
  std::uint16_t studio_port = 8800;
  std::optional<std::uint16_t> public_port;
  bool no_audio = false;
};

/// The whole studio, put together by `app_start` and alive until the process ends. Only `app`,
/// `api` and the programs see it; every module is handed just what it uses. The members do their
/// own locking, and each stands below those it refers to.
struct AppState {
  explicit AppState(const StartConfig& config);
  ~AppState();

  const fs::path data_dir;
  const fs::path assets_dir;
  const fs::path temp_dir;
  const std::uint16_t studio_port;
  const bool no_audio;
  const Instant started_at = monotonic_now();

  Logger app_logger;
  EventBus event_bus;
  /// The network runtime's budget for what the studio holds for peers to read, which what is built
  /// once and sent to many (`http::share_counted`) is counted in. Set before the first request.
  std::shared_ptr<http::ByteBudget> sent_budget;
  /// Its shares (http/shares.h): what strangers are sent, and what each paired computer's own
  /// replies hold, within the paired computers' share. Set with it.
  std::shared_ptr<http::ByteBudget> strangers_budget;
  std::shared_ptr<http::PeerBudgets> computer_shares;
  /// The screens' picture of the studio is out of date. Only the tick clears it.
  std::atomic<bool> changed = true;
  const Notifier notifier{app_logger, event_bus, changed};
  /// The snapshot that the screens were sent last, shared with those that connect or ask for it.
  LatestSnapshot latest_snapshot;
  /// The answers that are a document's records as they stand, made once for each of its versions
  /// and shared by every screen that asks while one holds them.
  struct SharedAnswers {
    BuiltOnce ads;
    BuiltOnce callers;
    BuiltOnce contacts;
    BuiltOnce messages;
  } shared_answers;

  std::unique_ptr<Store> doc_store;
  std::unique_ptr<Vault> secret_vault;
  std::unique_ptr<AuthState> security_state;
  std::unique_ptr<LibraryState> library_state;
  /// Today's plan of commercial breaks and the breaks fired (ads/plan.h).
  std::unique_ptr<Commercials> commercials;

  /// The encoders' program, when one was found.
  Guarded<std::optional<fs::path>> ffmpeg_path;
  /// Its version, asked once for each program found, so that no screen waits for it.
  FfmpegVersions ffmpeg_versions;

  /// Where the public listener was bound at start; a changed setting waits for the next one.
  std::atomic<std::uint16_t> listener_port = 0;
  std::atomic<bool> listener_on_lan = true;

  /// The engine, the sound cards and the feeds (app/audio_start.h).
  std::unique_ptr<AudioSystem> audio;
  /// The streaming and recording outputs (streamer/streamer.h), shared with their builders.
  std::shared_ptr<Streamer> streamer;
  /// Strips, buses and the master chain (mixer/mixer.h).
  std::unique_ptr<Mixer> mixer;
  /// Carts sounding, pre-listen and the last meters (app/engine_event_loop.h).
  std::unique_ptr<EngineReports> engine_reports;
  /// The pads' audio (automation/cart_wall.h), the pre-listen deck (automation/prelisten.h) and
  /// the watch on the programme's level (automation/dead_air.h).
  std::unique_ptr<CartWall> cart_wall;
  std::unique_ptr<PrelistenDeck> prelisten;
  std::unique_ptr<DeadAirWatch> dead_air;
  /// The rundown and the programme decks (automation/automation.h).
  std::unique_ptr<Playout> playout;
  /// What airs now (automation/now_playing.h).
  std::unique_ptr<NowPlaying> now_playing;
  /// The events and what has fired (scheduler/schedule.h), and what firing them does
  /// (automation/scheduled.h).
  std::unique_ptr<Scheduler> scheduler;
  std::unique_ptr<ScheduleDuties> schedule_duties;
  /// The programme guide's documents, built once for each change of the schedule and shared by
  /// every request (guide/guide_documents.h).
  std::unique_ptr<GuideDocuments> guides;
  /// The mounts and HLS of the public port (broadcast/listener_server.h).
  std::unique_ptr<ListenerServer> listener_server;
  /// The radiotext sends under way (broadcast/rds.h).
  std::unique_ptr<RdsOutput> rds;
  /// The show recorder (recorder/recorder.h).
  std::unique_ptr<Recorder> recorder;
  /// The phone lines (app/phone_start.h).
  std::unique_ptr<PhoneSystem> phone;
  /// The running contributor lines (remote/remote_lines.h).
  std::unique_ptr<RemoteLines> remote_lines;
  /// Microphones, DJ stations and talkback of other computers, and their monitors
  /// (remote/audio_links.h).
  std::unique_ptr<AudioLinks> audio_links;

  /// The threads that join several modules. Last, so that they end first.
  std::vector<std::jthread> threads;
};

}  // namespace solvane
