/*
 * Runs the encoders behind the mounts and HLS and decides who may listen. server_start first stops
 * whatever runs, then spawns one supervised FFmpeg per mount, whose output the sink publishes into
 * that mount. Requests look a mount up with server_find_mount and take their place through
 * server_admit_listener; both work under the mount list's lock, as does the status. Stopped
 * encoders move to the stopping list, because their supervisors may still use links.feeds, and the
 * destructor waits for them there.
 */
#include "broadcast/listener_server.h"

#include <unordered_map>

#include "broadcast/server_config.h"
#include "ffmpeg/encoder_args.h"
#include "http/fair_share.h"

namespace solvane {
namespace {

constexpr std::int64_t kMountSampleRate = 44100;
/// A killed encoder's supervisor ends as soon as the child's error output closes.
constexpr auto kEncoderEndWait = 5s;

/// A mount's codec at its bit rate, stereo at 44.1 kHz (Opus at 48 kHz).
std::vector<std::string> mount_codec_args(std::string_view codec, std::int64_t bitrate) {
  return ffmpeg_codec_args(Json{
      {"codec", codec}, {"bitrate", bitrate}, {"sampleRate", kMountSampleRate}, {"channels", 2}});
}

void append(std::vector<std::string>& args, std::vector<std::string> more) {
  args.insert(args.end(), std::make_move_iterator(more.begin()),
              std::make_move_iterator(more.end()));
}

SuperviseSpec encoder_spec(const ListenerServer& server, const fs::path& ffmpeg,
                           CommandBuilder builder) {
  return {.ffmpeg = ffmpeg,
          .working_folder = server.links.hls_dir,
          .source = &server.links.feeds,
          .builder = std::move(builder),
          .log = server.links.log,
          .changed = server.links.changed};
}

void start_mounts(ListenerServer& server, const Json& document, const fs::path& ffmpeg,
                  bool has_return_key) {
  // Filled aside and put in place at the end, so no request sees half a list.
  std::vector<MountEntry> started;
  for (MountCfg& cfg : server_mount_list(document, has_return_key)) {
    auto mount = std::make_shared<Mount>(std::move(cfg), server.links.changed);
    auto encoder = output_state_new(fmt::format("srv-{}", mount->cfg.path),
                                    fmt::format("Server /{}", mount->cfg.path));
    SuperviseSpec spec = encoder_spec(server, ffmpeg, [mount](bool) -> Result<ChildCommand> {
      return server_mount_args(mount->codec.container, mount->codec.encoder, mount->cfg.bitrate);
    });
    spec.feed = mount->cfg.is_protected ? FeedKind::return_feed : FeedKind::programme;
    // The sink holds the mount alone, not the server: it outlives a restart.
    spec.output_sink = [mount](std::string_view chunk) { mount->publish(chunk); };
    spec.output_ended = [mount] { mount->end_attempt(); };
    ffmpeg_supervise_spawn(encoder, std::move(spec));
    started.push_back({.mount = std::move(mount), .encoder = std::move(encoder)});
  }
  *server.mounts.lock() = std::move(started);
}

}  // namespace

ListenerServer::ListenerServer(ListenerServerLinks links)
    : links(std::move(links)), config(server_defaults()) {}

// The encoders are first told to stop; then each supervisor gets up to kEncoderEndWait, one after
// another. The list is copied so that its lock is not held during the wait.
ListenerServer::~ListenerServer() {
  encoders_stop_all(*this);
  for (const auto& encoder : stopping.copy()) child_wait_ended(*encoder, kEncoderEndWait);
}

ChildCommand server_mount_args(std::string_view container, std::string_view codec,
                               std::int64_t bitrate) {
  std::vector<std::string> args = ffmpeg_input_args();
  append(args, {"-map", "0:a"});
  append(args, mount_codec_args(codec, bitrate));
  // FFmpeg applies options to the output named after them, so pipe:1, its standard output, comes
  // last. Flushing after every packet keeps audio from gathering in FFmpeg's buffer.
  append(args, {"-flush_packets", "1", "-f", std::string(container), "pipe:1"});
  return {.args = std::move(args)};
}

ChildCommand server_hls_args(const HlsCfg& hls) {
  std::vector<std::string> args = ffmpeg_input_args();
  append(args, {"-map", "0:a"});
  append(args, mount_codec_args("aac", hls.bitrate));
  // The names are relative, so the files land in the encoder's working folder, hls_dir. With a
  // segment of 4 s the six listed entries span about 24 s; without an end mark in the playlist,
  // players go on asking for more.
  append(args, {"-f", "hls", "-hls_time", std::to_string(hls.segment), "-hls_list_size", "6",
                "-hls_flags", "delete_segments+omit_endlist+independent_segments",
                "-hls_segment_filename", "live_%05d.ts", "live.m3u8"});
  return {.args = std::move(args)};
}

void server_start(ListenerServer& server, const Json& document,
                  const std::optional<fs::path>& ffmpeg, bool has_return_key) {
  // Comes before the checks: a disabled document or a missing FFmpeg must also end what the last
  // document started.
  encoders_stop_all(server);
  *server.config.lock() = document;
  if (!ffmpeg) {
    server.links.log("Built-in server: FFmpeg not found");
    return;
  }
  if (!server_enabled(document)) return;

  start_mounts(server, document, *ffmpeg, has_return_key);
  const std::optional<HlsCfg> hls = server_hls(document);
  if (hls) {
    auto encoder = output_state_new("srv-hls", "Server HLS");
    // The builder keeps its own copy of the settings, as the local optional is gone once this
    // function returns.
    ffmpeg_supervise_spawn(encoder, encoder_spec(server, *ffmpeg, [hls = *hls](bool) {
                             return Result<ChildCommand>(server_hls_args(hls));
                           }));
    *server.hls_encoder.lock() = std::move(encoder);
  }
  const std::size_t count = server.mounts.lock()->size();
  server.links.log(
      fmt::format("Built-in server ready: {} stream(s){}", count, hls ? " + HLS" : ""));
  if (server.links.changed) server.links.changed();
}

// Takes the three locks one after another, each released before the next, and calls changed with
// none of them held. A second call in a row finds nothing left to kill.
void encoders_stop_all(ListenerServer& server) {
  std::vector<MountEntry> stopped;
  {
    const auto mounts = server.mounts.lock();
    stopped.swap(*mounts);
    for (const MountEntry& entry : stopped) {
      child_kill(*entry.encoder);
      entry.mount->close();
    }
  }
  std::shared_ptr<OutputState> hls;
  {
    const auto slot = server.hls_encoder.lock();
    hls.swap(*slot);
    if (hls) child_kill(*hls);
  }
  {
    const auto stopping = server.stopping.lock();
    // Supervisors that have ended are dropped here, so the list does not grow with each restart.
    std::erase_if(*stopping, [](const auto& encoder) { return !encoder->supervising.load(); });
    for (MountEntry& entry : stopped) stopping->push_back(std::move(entry.encoder));
    if (hls) stopping->push_back(std::move(hls));
  }
  if (server.links.changed) server.links.changed();
}

Json mount_status_list(ListenerServer& server) {
  Json list = Json::array();
  std::uint64_t listeners = 0;
  {
    const auto mounts = server.mounts.lock();
    for (const MountEntry& entry : *mounts) {
      const Mount& mount = *entry.mount;
      const std::uint64_t count = mount.listeners.load();
      // With 3 listeners on public mounts and 2 on a protected one the total is 3, while the
      // protected entry still shows its 2.
      if (!mount.cfg.is_protected) listeners += count;
      list.push_back({{"path", mount.cfg.path},
                      {"codec", mount.cfg.codec},
                      {"bitrate", mount.cfg.bitrate},
                      {"listeners", count},
                      {"peak", mount.peak.load()},
                      {"protected", mount.cfg.is_protected},
                      {"state", kOutputStatusNames[entry.encoder->figures.lock()->status]}});
    }
  }
  Json hls;
  if (const auto slot = server.hls_encoder.lock(); *slot) {
    hls = kOutputStatusNames[(*slot)->figures.lock()->status];
  }
  return {{"hls", std::move(hls)}, {"listeners", listeners}, {"mounts", std::move(list)}};
}

// The caller shares ownership, so the mount stays valid for it after a restart has emptied the
// list.
std::shared_ptr<Mount> server_find_mount(ListenerServer& server, std::string_view path) {
  const auto mounts = server.mounts.lock();
  for (const MountEntry& entry : *mounts) {
    if (entry.mount->cfg.path == path) return entry.mount;
  }
  return nullptr;
}

std::optional<ListenerTicket> server_admit_listener(ListenerServer& server,
                                                    const std::shared_ptr<Mount>& mount,
                                                    std::uint64_t limit, bool count,
                                                    std::string_view network) {
  // Counting under the list's lock keeps listeners who connect at the same moment within it.
  const auto mounts = server.mounts.lock();
  if (!mount->cfg.is_protected) {
    std::uint64_t listeners = 0;
    for (const MountEntry& entry : *mounts) {
      if (!entry.mount->cfg.is_protected) listeners += entry.mount->listeners.load();
    }
    if (listeners >= limit) {
      // Without this, a limit of 0 would let a newcomer take the place of a slow listener left
      // from a higher limit.
      if (limit == 0) return std::nullopt;
      // The raw mount pointers hold as long as the list is locked, and the views in held as long
      // as places keeps their owners.
      std::vector<std::pair<Mount*, std::shared_ptr<ListenerPlace>>> places;
      std::unordered_map<std::string_view, std::size_t> held;
      for (const MountEntry& entry : *mounts) {
        if (entry.mount->cfg.is_protected) continue;
        for (auto& place : entry.mount->places()) {
          ++held[place->network];
          places.emplace_back(entry.mount.get(), std::move(place));
        }
      }
      // Only a listener that does not keep up has a lag; the newest word of its sender counts. It
      // gives way to the newcomer of its own network, or of one that holds fewer by the networks'
      // fair shares.
      const std::size_t own = held[network];
      const std::pair<Mount*, std::shared_ptr<ListenerPlace>>* furthest = nullptr;
      for (const auto& candidate : places) {
        const ListenerPlace& place = *candidate.second;
        const std::uint64_t lag = place.lag_ms.load();
        // A lag of 0 means the listener keeps up, so it is not picked. With lags of 0, 12000 and
        // 30000 ms the last is picked if its network qualifies, else the second if that one does;
        // on a tie the first found stays.
        if (lag == 0 || (furthest && lag <= furthest->second->lag_ms.load())) continue;
        if (place.network == network || http::gives_way_to(held[place.network], own)) {
          furthest = &candidate;
        }
      }
      if (!furthest) return std::nullopt;
      // A mere probe gets the same answer but puts nobody out.
      if (count) furthest->first->let_go(*furthest->second);
    }
  }
  if (!count) return ListenerTicket();
  return ListenerTicket(mount, std::string(network));
}

}  // namespace solvane
