/*
 * Runs each contributor line as a supervised FFmpeg child whose decoded audio reaches the engine
 * through a ring. remote_start sends the ring's reading end to the engine, gives its writing end
 * to a RemoteSink, and spawns a supervisor that gets its arguments from remote_build_args and
 * feeds the child's output to the sink. The map of running lines, behind one lock, links a line id
 * to its supervisor record and engine input. The output format in the arguments, the sink's frame
 * size and the input's rate and channels must agree.
 */
#include "remote/remote_lines.h"

#include <fmt/format.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "audio/engine_commands.h"
#include "base/encoding.h"
#include "base/json.h"
#include "ffmpeg/encoder_args.h"
#include "vault/vault.h"

namespace solvane {

namespace {

constexpr std::size_t kRingSamples = 288000;
constexpr std::uint32_t kLineRate = 48000;
constexpr std::uint32_t kLineLatencyMs = 300;
constexpr std::int64_t kSrtPort = 9000;
constexpr std::int64_t kRtmpPort = 1935;
constexpr std::int64_t kLatencyMs = 800;
constexpr UnixMs kRecentAudio = 2000;
constexpr std::size_t kFrameBytes = 2 * sizeof(float);

using Args = std::vector<std::string>;

void append(Args& args, std::initializer_list<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
}

bool accepted_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "srt://", "rtmp://", "udp://"}) {
    if (url.starts_with(scheme)) return true;
  }
  return false;
}

std::string line_id(const Json& line) { return text_at(line, "id"); }

/// A quoted word of FFmpeg's lists: only a quote needs care.
std::string list_word(std::string_view text) {
  std::string word = "'";
  // Closes the quote, adds an escaped one and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

/// Opens the one input through a private list of inputs, since any process on the computer can
/// read the child's arguments: the address and the options are the secret's place, with the quick
/// start that the command line gives an address of its own.
Result<> private_input(ChildCommand& command, const std::string& id, std::string_view protocols,
                       std::string_view address, std::span<const NamedOption> options) {
  const auto one_line = [](std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
  };
  std::string list = fmt::format("ffconcat version 1.0\nfile {}\n", list_word(address));
  for (const auto& [name, value] : options) {
    // A line break would end this directive and let the rest of the value be read as another one.
    if (!one_line(value)) return fail("The passphrase cannot hold a line break");
    list += fmt::format("option {} {}\n", name, list_word(value));
  }
  if (!one_line(address)) return fail("The stream key cannot hold a line break");
  list += "option probesize 65536\noption analyzeduration 500000\noption fflags nobuffer\n";
  std::string name = "remote-" + percent_encode(id) + ".secret";
  // The whitelist needs file for the list itself besides the protocols of the address, and safe
  // mode is off because it refuses addresses with a protocol and option lines.
  append(command.args, {"-protocol_whitelist", fmt::format("file,{}", protocols), "-f", "concat",
                        "-safe", "0", "-i", name});
  command.private_files.push_back({std::move(name), std::move(list)});
  return {};
}

}  // namespace

Result<ChildCommand> remote_build_args(const Vault& vault, const Json& line) {
  const std::string id = line_id(line);
  const std::string vault_name = "remote:" + id;
  const std::string secret = vault_get(vault, vault_name).value_or("");
  ChildCommand command;
  command.secrets.push_back(secret);
  Args& args = command.args;
  append(args, {"-hide_banner", "-nostdin", "-loglevel", "info", "-stats_period", "1", "-fflags",
                "nobuffer", "-probesize", "65536", "-analyzeduration", "500000"});

  const std::string kind = text_at(line, "kind", "srt");
  if (kind == "rtmp") {
    const Json& key_value = member(line, "streamKey");
    const std::string key =
        key_value.is_string() ? key_value.get<std::string>() : std::string(kDefaultStreamKey);
    // The key is checked by the wrong-key line of the error output, since FFmpeg takes any key.
    command.secrets.push_back("live/" + key);
    // The key is hidden only together with the words around it: the default key "in" would, on its
    // own, match inside ordinary log words.
    command.secrets.push_back("expecting " + key);
    const std::string address =
        fmt::format("rtmp://0.0.0.0:{}/live/{}", int_at(line, "port", kRtmpPort), key);
    const NamedOption listen{"listen", "1"};
    if (auto opened = private_input(command, id, "rtmp,tcp", address, {&listen, 1}); !opened) {
      return Failure(opened.error());
    }
  } else if (kind == "url") {
    const Json& url_value = member(line, "url");
    const std::string url = url_value.is_string() ? url_value.get<std::string>() : std::string();
    if (!accepted_url(url)) return fail("Enter a stream URL (http, https, srt, rtmp or udp)");
    if (url.starts_with("http")) {
      append(args, {"-reconnect", "1", "-reconnect_streamed", "1", "-reconnect_delay_max", "5"});
    }
    append(args, {"-i", url});
  } else {
    // A stored passphrase that no longer opens must not leave the listener open to anyone.
    if (secret.empty() && vault_has(vault, vault_name)) {
      return fail("The passphrase cannot be read \u2014 enter it again");
    }
    // FFmpeg takes SRT latencies in microseconds: 800 ms becomes 800000.
    const std::int64_t latency_us = int_at(line, "latencyMs", kLatencyMs) * 1000;
    std::string query = fmt::format("mode=listener&latency={0}&rcvlatency={0}", latency_us);
    const std::string address =
        fmt::format("srt://0.0.0.0:{}?{}", int_at(line, "port", kSrtPort), query);
    if (secret.empty()) {
      append(args, {"-i", address});
    } else {
      // FFmpeg does not decode a passphrase in the address, so it goes as an option of its own.
      command.secrets.push_back(percent_encode(secret));
      const NamedOption passphrase{"passphrase", secret};
      if (auto opened =
              private_input(command, id, "srt", address + "&pbkeylen=16", {&passphrase, 1});
          !opened) {
        return Failure(opened.error());
      }
    }
  }
  append(args, {"-vn", "-f", "f32le", "-ar", "48000", "-ac", "2", "pipe:1"});
  // An empty secret, as of a line without a passphrase, is no text to hide and would match
  // anywhere.
  std::erase_if(command.secrets, [](const std::string& text) { return text.empty(); });
  return command;
}

// Both parts must occur in this order, as in "Unexpected stream abc, expecting in"; the second
// search starts where the first part was found.
bool remote_wrong_key_line(std::string_view line) {
  const auto at = line.find("Unexpected stream ");
  return at != std::string_view::npos && line.find(", expecting ", at) != std::string_view::npos;
}

// Chunks may end anywhere in a frame, so the rest waits in remainder_. With 8-byte frames, a chunk
// of 20 bytes gives two frames and keeps 4; a following chunk of 10 completes one with its first 4
// bytes and keeps 6.
void RemoteSink::take(std::string_view bytes) {
  if (refused_) return;
  const auto push = [this](const char* frame) {
    std::array<float, 2> samples{};
    // Copied rather than cast, since a frame may start at an address not aligned for float.
    std::memcpy(samples.data(), frame, kFrameBytes);
    if (!producer_.push_frame({samples[0], samples[1]})) dropped_ += 1;
  };
  if (!remainder_.empty()) {
    const std::size_t missing = std::min(kFrameBytes - remainder_.size(), bytes.size());
    remainder_.append(bytes.substr(0, missing));
    bytes.remove_prefix(missing);
    if (remainder_.size() < kFrameBytes) return;
    push(remainder_.data());
    remainder_.clear();
  }
  const std::size_t whole = bytes.size() - bytes.size() % kFrameBytes;
  for (std::size_t at = 0; at < whole; at += kFrameBytes) push(bytes.data() + at);
  remainder_.assign(bytes.substr(whole));
}

// Bytes left from the ended child would shift the samples of the next one, so that its frames
// would be cut in the wrong places. The refusal set for a wrong key is lifted here too.
void RemoteSink::restart() {
  remainder_.clear();
  refused_ = false;
}

Result<> remote_start(RemoteLines& lines, const Json& line, std::uint32_t input,
                      const std::optional<fs::path>& ffmpeg) {
  const std::string id = line_id(line);
  if (!ffmpeg) return fail("FFmpeg not found");
  {
    const auto running = lines.running.lock();
    const auto found = running->find(id);
    // A record whose supervisor is no longer wanted does not count as running; the start goes on
    // and its record is replaced below.
    if (found != running->end() && found->second.state->want) return {};
  }
  auto [producer, consumer] = ring_buffer_new(kRingSamples);
  engine_send(lines.engine, AddInput{.buffer = std::move(consumer),
                                     .channels = 2,
                                     .id = input,
                                     .rate = kLineRate,
                                     .latency_ms = kLineLatencyMs});
  auto state = output_state_new("remote-" + id, "Remote " + text_at(line, "name"));
  auto sink = std::make_shared<RemoteSink>(std::move(producer));
  // The callbacks share ownership of the sink. The builder holds its own copy of the line, so a
  // later edit reaches the child only after a stop and a new start, but it holds the vault by
  // reference: the vault must outlive the supervisor.
  SuperviseSpec spec{
      .ffmpeg = *ffmpeg,
      .working_folder = lines.working_folder,
      .builder = [&vault = lines.vault,
                  line](bool /*with_overlay*/) { return remote_build_args(vault, line); },
      .output_sink = [sink](std::string_view chunk) { sink->take(chunk); },
      .log = lines.log,
      .changed = lines.changed,
      .attempt_starts = [sink] { sink->restart(); },
  };
  if (text_at(line, "kind") == "rtmp") {
    // A caller with the wrong key is heard by nobody: its attempt ends and the line listens again.
    spec.line_ends_attempt = [sink](std::string_view text) {
      if (!remote_wrong_key_line(text)) return false;
      // Audio still arriving from this caller is dropped from here on; attempt_starts lifts the
      // refusal for the next attempt.
      sink->refuse();
      return true;
    };
  }
  ffmpeg_supervise_spawn(state, std::move(spec));
  lines.running.lock()->insert_or_assign(id, RemoteLines::Running{std::move(state), input});
  return {};
}

// The erase comes last, since the kill and the removal of the input read the entry; an id that is
// not in the map changes nothing.
void remote_stop(RemoteLines& lines, std::string_view id) {
  const auto running = lines.running.lock();
  const auto found = running->find(id);
  if (found == running->end()) return;
  child_kill(*found->second.state);
  engine_send(lines.engine, RemoveInput{found->second.input});
  running->erase(found);
}

void remote_kill_all(RemoteLines& lines) {
  const auto running = lines.running.lock();
  for (auto& [id, entry] : *running) child_kill(*entry.state);
}

Json remotes_status_list(RemoteLines& lines) {
  Json status = Json::object();
  const UnixMs now = unix_now();
  const auto running = lines.running.lock();
  for (const auto& [id, entry] : *running) {
    Json line = output_status_json(*entry.state);
    const UnixMs last = entry.state->last_data;
    // A last_data of 0 means no audio yet. With 10000 as the last, a now of 12000 still counts as
    // connected and 12001 does not.
    const bool connected = last != 0 && now - last <= kRecentAudio;
    line["connected"] = connected;
    const std::string state = text_at(line, "state");
    // A listener without a caller shows as waiting, and so does a live line that has been silent
    // too long; other states pass unchanged.
    if (state == "connecting" || (state == "live" && !connected)) line["state"] = "waiting";
    status[id] = std::move(line);
  }
  return status;
}

}  // namespace solvane
