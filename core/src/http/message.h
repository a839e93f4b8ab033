#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_fwd.h"
#include "http/websocket.h"
#include "platform/files.h"

namespace solvane::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  /// As sent, still percent-encoded, without the query.
  std::string path;
  /// Decoded; of a name given twice, the last value.
  std::map<std::string, std::string, std::less<>> query;
  /// False when the query decodes to something that is not UTF-8. The router then refuses it.
  bool query_is_text = true;
  Headers headers;
  std::string body;
  std::string peer_ip;
  /// The decoded text that the route's "{name}" or "{*name}" matched.
  std::string parameter;

  /// The first header of that name, in any letter case.
  std::optional<std::string_view> header(std::string_view name) const;
  /// Empty when absent.
  std::string query_text(std::string_view name) const;
};

/// A part of an open file, read as the peer takes it.
struct FileBody {
  std::shared_ptr<File> file;
  std::uint64_t offset;
  std::uint64_t length;
};

/// The connection of an endless response, once its head is sent. It holds no buffer and no thread:
/// its owner writes from wherever it likes, one thread at a time. Destroying it ends the response.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  /// Writes as much of the pieces as the connection takes at once, in one system call, and gives
  /// the number of bytes; nothing when the peer is gone. Never waits.
  virtual std::optional<std::size_t> write_some(std::span<const std::string_view> pieces) = 0;
  /// Whether the peer has hung up, for when there is nothing to write. Never waits.
  virtual bool peer_gone() = 0;
  /// Of the bytes written, those the system still holds because the peer has not taken them; 0
  /// where the system does not tell. Never waits.
  virtual std::size_t unacknowledged() = 0;
  /// Ends the response at once: what the system still holds for the peer is dropped, not sent.
  /// Nothing more may be written.
  virtual void abort() = 0;
  /// How far the peer is behind what its owner has for it, in milliseconds of its stream; 0 while
  /// it keeps up. When a newcomer needs a place, the connection furthest behind of the network
  /// that holds most beyond its share gives way first. Never waits.
  virtual void set_lag(std::uint64_t /*lag_ms*/) {}
};

/// A body without length or framing that lasts until the connection closes. The function is called
/// on a network thread; for HEAD, or when the peer is already gone, it is destroyed uncalled.
using EndlessBody = std::function<void(std::unique_ptr<BodyWriter>)>;

/// Accepts a WebSocket upgrade.
struct Upgrade {
  WebSocketOptions options;
  std::shared_ptr<WebSocketHandler> handler;
};

struct Response;

/// Hands a deferred response its answer: call it once, from any thread, and keep copies where the
/// work that finishes it will find them. A second call does nothing; when the last copy goes
/// uncalled, the peer gets 500. Calling it never waits.
class Completion {
 public:
  explicit Completion(std::function<void(Response)> finish);
  void operator()(Response response) const;
  /// Whether the peer has hung up while the answer waits, so that work not yet begun for it may be
  /// left undone. Never waits.
  bool peer_gone() const;
  /// What the connection calls when it sees its peer hang up. It holds no copy, so a completion
  /// let go uncalled still answers.
  std::function<void()> hang_up() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// An answer that is not ready when the handler returns, such as one that waits for a shared build,
/// its turn or room: the connection calls `start` once, on a network thread, and waits for the
/// completion without holding any thread. `start` must not block; it hands the completion to
/// whatever finishes the work. The answer sent is the completion's, with the headers of the
/// response that carried this body before its own.
struct Deferred {
  std::function<void(Completion)> start;
};

struct Response {
  int status = 200;
  /// Control characters in a value are dropped when it is sent.
  Headers headers;
  /// `SharedBytes`: a body that many responses send from one copy, such as a document built once
  /// for each change of what it shows.
  std::variant<std::string, SharedBytes, FileBody, EndlessBody, Upgrade, Deferred> body;

  Response&& with(std::string name, std::string value) && {
    headers.emplace_back(std::move(name), std::move(value));
    return std::move(*this);
  }
};

Response empty_response(int status);
Response text_response(int status, std::string text);
Response content_response(std::string content_type, std::string content);
Response content_response(std::string content_type, SharedBytes content);
Response json_response(const Json& value, int status = 200);
Response redirect(int status, std::string location);

/// The refusal for a request that is no valid WebSocket upgrade; nothing when it is one.
std::optional<Response> refuse_unless_upgrade(const Request& request);

/// By a file name's extension, in any letter case.
std::string_view media_type_of(std::string_view file_name);

}  // namespace solvane::http
