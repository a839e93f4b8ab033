#include "streamer/titles.h"

#include "base/encoding.h"
#include "base/json.h"
#include "net/tcp_client.h"
#include "platform/thread.h"
#include "streamer/video_card.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr auto kServerTimeout = 5s;
constexpr std::size_t kAnswerBytes = 256;
constexpr std::int64_t kIcecastPort = 8000;

bool output_live(const Streamer& streamer, std::string_view id) {
  const auto running = streamer.running.lock();
  const auto entry = running->find(id);
  return entry != running->end() && entry->second->figures.lock()->status == OutputStatus::live;
}

/// Only Icecast servers are told titles. Those of Opus and Vorbis streams travel inside the
/// stream; over TLS the request would be sent in the clear.
bool takes_titles(const Json& item) {
  const std::string codec = text_at(member(item, "audio"), "codec");
  return text_at(item, "type") == "icecast" && codec != "opus" && codec != "vorbis" &&
         member(item, "tls") != Json(true);
}

IcecastTitle icecast_title(const Streamer& streamer, const Json& item, std::string_view id,
                           const std::string& song) {
  std::string mount = text_at(item, "mount", "/");
  if (!mount.starts_with('/')) mount.insert(0, "/");
  return {
      .host = text_at(item, "host"),
      .port = static_cast<std::uint16_t>(int_at(item, "port", kIcecastPort)),
      .mount = std::move(mount),
      .user = text_at(item, "user", "source"),
      .password = vault_get(streamer.links.vault, fmt::format("out:{}", id)).value_or(""),
      .song = song,
  };
}

/// Sends the song to the output from a short thread of its own.
void send_title(const Streamer& streamer, const Json& item, std::string_view id,
                const std::string& song) {
  std::jthread sender = start_thread(
      "icecast-title", [title = icecast_title(streamer, item, id, song)](
                           const std::stop_token& /*stop*/) { icecast_metadata_update(title); });
  if (sender.joinable()) sender.detach();
}

}  // namespace

std::string song_text(const OverlayTexts& texts) {
  if (texts.artist.empty()) return texts.title;
  if (texts.title.empty()) return texts.artist;
  return texts.artist + " - " + texts.title;
}

void outputs_push_metadata(Streamer& streamer, const OverlayTexts& texts) {
  *streamer.overlay.lock() = texts;
  const std::string song = song_text(texts);
  for (const Json& item : outputs_items(streamer.links.store)) {
    const std::string id = text_at(item, "id");
    const std::string type = text_at(item, "type");
    if (type == "rtmp") overlay_write_np_files(streamer, id);
    if (takes_titles(item) && output_live(streamer, id)) send_title(streamer, item, id, song);
  }
}

void output_send_title(Streamer& streamer, std::string_view id) {
  // The texts are read after the output went live and a title change stores them before it
  // looks for live outputs, so a change at that moment reaches the server one way or the other.
  const std::string song = song_text(streamer.overlay.copy());
  if (song.empty()) return;
  for (const Json& item : outputs_items(streamer.links.store)) {
    if (text_at(item, "id") != id) continue;
    if (takes_titles(item)) send_title(streamer, item, id, song);
    return;
  }
}

void outputs_push_show(Streamer& streamer, std::string_view show) {
  OverlayTexts texts = streamer.overlay.copy();
  texts.show = show;
  outputs_push_metadata(streamer, texts);
}

std::string icecast_metadata_request(const IcecastTitle& title) {
  const std::string path =
      fmt::format("/admin/metadata?mount={}&mode=updinfo&song={}&charset=UTF-8",
                  percent_encode(title.mount), percent_encode(title.song));
  return fmt::format(
      "GET {} HTTP/1.0\r\nHost: {}\r\nAuthorization: Basic {}\r\n"
      "User-Agent: KestravaSolvane/2.0\r\n\r\n",
      path, title.host, base64_encode(title.user + ":" + title.password));
}

void icecast_metadata_update(const IcecastTitle& title) {
  // The answer is read only so that the server has taken the request before the line drops.
  [[maybe_unused]] const auto answer = tcp_ask(
      title.host, title.port, icecast_metadata_request(title), kServerTimeout, kAnswerBytes);
}

}  // namespace solvane
