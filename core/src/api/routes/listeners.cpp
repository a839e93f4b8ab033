// The public port's audio and data: the mounts with their in-band titles, the HLS files, and what
// the station plays now and played lately.

#include "api/routes/routes.h"
#include "automation/automation.h"
#include "automation/now_playing.h"
#include "base/crypto.h"
#include "base/text.h"
#include "broadcast/icy.h"
#include "broadcast/listener_server.h"
#include "http/gate.h"
#include "library/library.h"
#include "store/store.h"
#include "vault/vault.h"

namespace solvane {
namespace {

// Used when the configuration holds no text for the name; an empty text is kept as it is.
constexpr std::string_view kDefaultIcyName = "Kestrava Solvane";
constexpr std::string_view kHlsPlaylist = "/hls/live.m3u8";

// Header names ignore case, so earlier values are removed however they are spelled, and the answer
// carries just the two set here.
http::Response public_json_headers(http::Response response) {
  std::erase_if(response.headers, [](const auto& header) {
    return equals_ignoring_ascii_case(header.first, "Access-Control-Allow-Origin") ||
           equals_ignoring_ascii_case(header.first, "Cache-Control");
  });
  return std::move(response)
      .with("Access-Control-Allow-Origin", "*")
      .with("Cache-Control", "no-cache");
}

// With no key in the vault no request matches. Without the test for an empty secret, a request
// that gives no key would equal it.
bool return_key_matches(const AppState& app, const http::Request& request) {
  const std::string secret = vault_get(*app.secret_vault, kReturnKeySecret).value_or("");
  const std::string given = request.query_text("key");
  return !secret.empty() && given.size() == secret.size() && constant_time_equal(given, secret);
}

// A number, a null or a missing member gives the fallback, since only a JSON string is taken.
std::string icy_text(const Json& config, std::string_view key, std::string_view fallback) {
  const Json& value = member(config, key);
  return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

/// A stream without length or framing that never ends by itself; HEAD gets its head alone.
http::Response listener_handler(AppState& app, const http::Request& request) {
  ListenerServer& server = *app.listener_server;
  const std::shared_ptr<Mount> mount = server_find_mount(server, request.parameter);
  if (!mount) return http::empty_response(404);
  // The mount and the key are checked before admission, so a request refused for either does not
  // take a listener's place.
  if (mount->cfg.is_protected && !return_key_matches(app, request)) {
    return http::text_response(403, "Return feed key required");
  }
  const Json config = server.config.copy();
  const bool head_only = request.method == "HEAD";
  // HEAD passes through admission as well, and a refusal reaches it as the same 503.
  auto admitted = server_admit_listener(server, mount, server_max_listeners(config), !head_only,
                                        http::network_of(request.peer_ip));
  if (!admitted) return http::text_response(503, "Server full");
  const auto asked = request.header("icy-metadata");
  // Three things must hold: the header was sent, its value asks for titles, and the codec can
  // carry them. The same flag decides the icy-metaint header and the stream's content; were they
  // to differ, a player would play titles as sound or cut audio out as titles.
  const bool titles = asked && icy_requested(*asked) && icy_codec(mount->cfg.codec);

  http::Response response{.status = 200};
  const auto add = [&response](std::string name, std::string value) {
    response.headers.emplace_back(std::move(name), std::move(value));
  };
  add("Content-Type", std::string(mount->codec.content_type));
  add("Cache-Control", "no-cache, no-store");
  add("Access-Control-Allow-Origin", "*");
  add("icy-name", icy_text(config, "stationName", kDefaultIcyName));
  add("icy-genre", icy_text(config, "genre", ""));
  add("icy-br", std::to_string(mount->cfg.bitrate));
  add("icy-pub", "0");
  add("X-Content-Type-Options", "nosniff");
  if (titles) add("icy-metaint", std::to_string(kIcyMetaInterval));
  const std::string description = icy_text(config, "description", "");
  // A header value must not hold line breaks or other control characters, so an unfit description
  // is left out and the stream goes on without it.
  if (is_visible_ascii(description)) add("icy-description", description);
  if (head_only) {
    // The same kind of body as a real stream, so the head matches that of GET; the writer is
    // dropped unused.
    response.body = http::EndlessBody([](std::unique_ptr<http::BodyWriter>) {});
    return response;
  }
  // The listener counts from here; a body dropped uncalled lets the ticket go with it.
  auto ticket = std::make_shared<ListenerTicket>(std::move(*admitted));
  // The ticket sits behind a shared pointer because it is moved out when the body runs, which may
  // happen once. The starting data is fetched here, while the answer is built, and not when the
  // body is called.
  response.body = http::EndlessBody(
      [&server, ticket, start = mount->start(), titles](std::unique_ptr<http::BodyWriter> writer) {
        server.fanout.add(
            std::make_unique<ListenerStream>(std::move(*ticket), start, titles, std::move(writer)));
      });
  return response;
}

// Letters, digits, dots and underscores pass, so "live.m3u8" is accepted while "a/b.ts" is not:
// without a slash a name stays inside its folder. The empty name needs its own test, as all_of is
// true for it.
bool is_hls_name(std::string_view name) {
  const bool allowed = std::ranges::all_of(
      name, [](char c) { return is_ascii_alphanumeric(c) || c == '.' || c == '_'; });
  return allowed && !name.empty() && !contains(name, "..");
}

/// Sent by the listener senders, which let go of a reader who cannot keep up; the connection
/// closes after it.
http::Response hls_answer(ListenerServer& server, bool playlist, http::SharedBytes bytes) {
  http::Response response =
      http::content_response(playlist ? "application/vnd.apple.mpegurl" : "video/mp2t", "");
  // An endless body states no length of its own, so it is given here. It must be read before the
  // bytes are moved into the body below.
  response.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
  response.body = http::EndlessBody(
      [&server, bytes = std::move(bytes)](std::unique_ptr<http::BodyWriter> writer) {
        server.fanout.add_file(std::move(writer), bytes);
      });
  // A playlist changes as the stream goes on and has to be checked again each time; a segment may
  // be reused for a minute.
  return std::move(response)
      .with("Access-Control-Allow-Origin", "*")
      .with("Cache-Control", playlist ? "no-cache" : "max-age=60");
}

http::Response hls_file_handler(const AppState& app, std::string_view name) {
  // Comes before any path is built from the name.
  if (!is_hls_name(name)) return http::empty_response(400);
  ListenerServer& server = *app.listener_server;
  if (name.size() >= 5 && name.ends_with(".m3u8")) {
    // Playlists are read from the disk for each request, while segments come through the shared
    // store, which counts them against the strangers' budget.
    auto content = read_file(server.links.hls_dir / to_path(std::string(name)));
    if (!content) return http::empty_response(404);
    return hls_answer(server, true, std::make_shared<const std::string>(std::move(*content)));
  }
  auto segment = server.hls_segments.read(name, app.strangers_budget);
  if (!segment) return http::empty_response(404);
  // There are two levels of nothing: an empty outer value means no such segment and gives 404, an
  // empty inner one means there was no room to load it and gives 503.
  if (!*segment) {
    return http::text_response(503, "The studio holds too much for its listeners; ask again");
  }
  return hls_answer(server, false, std::move(*segment));
}

Json next_item(AppState& app) {
  // Held to the end of the function, because the index is good only while the rundown stays
  // unchanged. The result is JSON null when nothing is playable or the track is not in the
  // library.
  const auto automation = app.playout->state.lock();
  const auto index = rundown_next_playable(*automation);
  if (!index) return nullptr;
  const auto track = library_track_by_id(*app.library_state, automation->rundown[*index].track_id);
  if (!track) return nullptr;
  return {{"artist", track->artist}, {"title", track->title}};
}

http::Response public_nowplaying(AppState& app) {
  Json answer = Json::object();
  {
    // The block ends the view of the settings before next_item locks the automation, so the two
    // are not held together.
    const auto settings = store_view(*app.doc_store, Doc::settings);
    answer["station"] = member(*settings, "stationName");
    answer["tagline"] = member(*settings, "tagline");
    answer["website"] = member(*settings, "website");
  }
  answer["next"] = next_item(app);
  const Json server_doc = store_get(*app.doc_store, Doc::server);
  answer["nowPlaying"] = app.now_playing->record.copy();
  std::uint64_t listeners = 0;
  Json streams = Json::array();
  {
    const auto mounts = app.listener_server->mounts.lock();
    for (const MountEntry& entry : *mounts) {
      const Mount& mount = *entry.mount;
      // Protected mounts are left out of both the list and the sum. With 5 listeners on an open
      // mount and 2 on a protected one, the answer says 5.
      if (mount.cfg.is_protected) continue;
      listeners += mount.listeners.load();
      streams.push_back({{"bitrate", mount.cfg.bitrate},
                         {"codec", mount.cfg.codec},
                         {"url", "/" + mount.cfg.path}});
    }
  }
  answer["listeners"] = listeners;
  answer["streams"] = std::move(streams);
  // Only an explicit false turns it off. With the setting missing the playlist is still named;
  // when it is off the field is null.
  const bool hls_off = member(member(server_doc, "hls"), "enabled") == Json(false);
  answer["hls"] = hls_off ? Json() : Json(kHlsPlaylist);
  answer["time"] = unix_now();
  return public_json_headers(http::json_response(answer));
}

http::Response public_history(AppState& app) {
  Json list = Json::array();
  // Works on a copy, so the log is not held while the answer is built.
  for (const Json& aired : app.app_logger.recent_aired.copy()) list.push_back(aired);
  return public_json_headers(http::json_response(list));
}

}  // namespace

void add_listener_routes(const Routes& routes) {
  AppState& app = routes.app;
  routes.listener.get(
      "/{mount}", [&app](const http::Request& request) { return listener_handler(app, request); });
  routes.listener.get("/hls/{file}", [&app](const http::Request& request) {
    return hls_file_handler(app, request.parameter);
  });
  routes.listener.get("/api/public/nowplaying",
                      [&app](const http::Request&) { return public_nowplaying(app); });
  routes.listener.get("/api/public/history",
                      [&app](const http::Request&) { return public_history(app); });
}

}  // namespace solvane
