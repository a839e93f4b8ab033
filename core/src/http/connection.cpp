#include "http/connection.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/append.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include "base/encoding.h"
#include "base/local_time.h"
#include "base/log.h"
#include "base/text.h"
#include "http/take_watch.h"
#include "platform/sockets.h"
#include "platform/system.h"

namespace solvane::http {
namespace {

using asio::awaitable;
using asio::use_awaitable;

constexpr std::uint32_t kMaxHeadBytes = 32 << 10;
/// What a connection reads ahead of the request it answers: room for the largest head, and with
/// it the next few of those a peer sends without waiting for their answers. The rest wait unread
/// in the socket until these are answered, so that pipelined requests hold at most this much.
constexpr std::size_t kMostReadAheadBytes = kMaxHeadBytes + (4 << 10);
constexpr std::uint64_t kMaxBodyBytes = 2 << 20;
constexpr std::size_t kWriteChunkBytes = 128 << 10;
/// How often a connection with bytes waiting for its peer looks at what the peer acknowledged.
constexpr auto kTakeCheckPeriod = 500ms;
/// A peer that reads, however slowly, acknowledges something every round trip; one that has
/// acknowledged nothing for this long while bytes waited is not reading, or its line is gone. It is
/// then among the first to give way when a newcomer needs its place, and until then keeps it: kept
/// short, since a crowd that reads nothing holds every place against everyone for this long.
constexpr auto kStalledAfter = 2s;
constexpr auto kLingerTimeout = 2s;
/// What the system may hold for an endless response: several seconds of any audio stream.
constexpr int kEndlessSendBufferBytes = 128 << 10;

/// A listener whose peer takes nothing is among the first of its network to give way at the open
/// bound, as any other connection; of those that read, the one furthest behind.
class SocketBodyWriter final : public BodyWriter {
 public:
  SocketBodyWriter(tcp::socket socket, Gate::Pass pass)
      : pass_(std::move(pass)), socket_(std::move(socket)) {
    error_code ignored;
    socket_.non_blocking(true, ignored);
    socket_.set_option(tcp::socket::send_buffer_size(kEndlessSendBufferBytes), ignored);
    pass_.on_drop([dropped = dropped_] { *dropped = true; });
  }

  ~SocketBodyWriter() override {
    if (*dropped_) abort();
  }

  std::optional<std::size_t> write_some(std::span<const std::string_view> pieces) override {
    if (*dropped_) return std::nullopt;
    std::array<asio::const_buffer, 64> buffers;
    const std::size_t count = std::min(pieces.size(), buffers.size());
    for (std::size_t i = 0; i < count; ++i) buffers[i] = asio::buffer(pieces[i]);
    error_code error;
    const std::size_t written = socket_.write_some(std::span(buffers.data(), count), error);
    if (error && error != asio::error::would_block) return std::nullopt;
    written_ += written;
    return written;
  }

  bool peer_gone() override {
    if (*dropped_) return true;
    std::array<char, 512> unwanted;
    error_code error;
    socket_.read_some(asio::buffer(unwanted), error);
    return error && error != asio::error::would_block;
  }

  std::size_t unacknowledged() override {
    const std::size_t held = socket_unacknowledged_bytes(socket_.native_handle()).value_or(0);
    // The head, written before the body, may still be held too.
    const std::uint64_t taken = written_ - std::min<std::uint64_t>(held, written_);
    const Instant now = monotonic_now();
    taking_.given_up(taken, held > 0, now);
    const bool stalled = held > 0 && taking_.idle(now) >= kStalledAfter;
    if (std::exchange(stalled_, stalled) != stalled) pass_.set_stalled(stalled);
    return held;
  }

  void abort() override {
    error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

  void set_lag(std::uint64_t lag_ms) override { pass_.set_lag(lag_ms); }

 private:
  /// Given back after the socket has closed.
  Gate::Pass pass_;
  tcp::socket socket_;
  /// Set from any thread when the gate chose it to make room.
  const std::shared_ptr<std::atomic<bool>> dropped_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t written_ = 0;
  TakeWatch taking_{monotonic_now()};
  bool stalled_ = false;
};

std::string decode_query_part(std::string_view text, bool& is_text) {
  std::string decoded = percent_decode(replace_all(text, "+", " "));
  if (is_valid_utf8(decoded)) return decoded;
  is_text = false;
  return utf8_lossy(decoded);
}

Request to_request(WireRequest& wire, const std::string& peer_ip) {
  Request request{
      .method = wire.method_string(), .body = std::move(wire.body()), .peer_ip = peer_ip};
  const std::string_view target = wire.target();
  const auto [path, query] = split_once(target, "?").value_or(std::pair(target, ""));
  request.path = path;
  for (const std::string_view pair : split(query, '&')) {
    const auto [name, value] = split_once(pair, "=").value_or(std::pair(pair, ""));
    if (pair.empty()) continue;
    const std::string key = decode_query_part(name, request.query_is_text);
    request.query[key] = decode_query_part(value, request.query_is_text);
  }
  for (const auto& field : wire) request.headers.emplace_back(field.name_string(), field.value());
  return request;
}

std::string head_of(const Response& response, bool keep_alive) {
  const auto status = static_cast<beast::http::status>(response.status);
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status,
                                 std::string_view(beast::http::obsolete_reason(status)));
  for (auto [name, value] : response.headers) {
    std::erase_if(value, [](unsigned char c) { return (c < ' ' && c != '\t') || c == 0x7F; });
    head += fmt::format("{}: {}\r\n", name, value);
  }
  if (const auto* text = std::get_if<std::string>(&response.body)) {
    head += fmt::format("Content-Length: {}\r\n", text->size());
  } else if (const auto* shared = std::get_if<SharedBytes>(&response.body)) {
    head += fmt::format("Content-Length: {}\r\n", (*shared)->size());
  } else if (const auto* file = std::get_if<FileBody>(&response.body)) {
    head += fmt::format("Content-Length: {}\r\n", file->length);
  }
  return head + fmt::format("Date: {}\r\nConnection: {}\r\n\r\n",
                            format_utc(unix_now(), "%a, %d %b %Y %H:%M:%S GMT"),
                            keep_alive ? "keep-alive" : "close");
}

/// Chunked alone is the one coding read here. A request read by another framing than a proxy in
/// front of the studio used would hide a second request in its body.
bool is_unread_coding(std::string_view value) {
  return !equals_ignoring_ascii_case(trim(value), "chunked");
}

bool names_unread_coding(const beast::http::fields& fields) {
  const auto [first, last] = fields.equal_range(beast::http::field::transfer_encoding);
  return std::any_of(first, last,
                     [](const auto& field) { return is_unread_coding(field.value()); });
}

/// The parser stops at a coding that follows a length before keeping it, so the head as it came
/// is all that tells which coding it was.
bool head_names_unread_coding(std::string_view head) {
  head = head.substr(0, head.find("\r\n\r\n"));
  for (const std::string_view line : split(head, '\n')) {
    const auto field = split_once(line, ":");
    if (field && equals_ignoring_ascii_case(trim(field->first), "Transfer-Encoding") &&
        is_unread_coding(field->second)) {
      return true;
    }
  }
  return false;
}

/// What to answer when a request could not be read; nothing when the peer is simply gone, or was
/// silent between two requests. `begun` tells whether any of the request had arrived.
std::optional<Response> refusal_for(const error_code& cause, bool begun) {
  using beast::http::error;
  if (cause == beast::error::timeout) {
    return begun ? std::optional(empty_response(408)) : std::nullopt;
  }
  if (cause == error::body_limit) {
    return text_response(413, "Failed to buffer the request body: length limit exceeded");
  }
  if (cause == asio::error::no_buffer_space) {
    return text_response(503, "The studio is receiving too much at once; try again shortly");
  }
  if (cause == error::header_limit) return empty_response(431);
  if (cause == asio::error::operation_not_supported) {
    return text_response(501, "Only the chunked transfer coding is supported");
  }
  if (cause == error::bad_chunk || cause == error::bad_chunk_extension) {
    return text_response(400, "Failed to buffer the request body: " + cause.message());
  }
  // A peer that stopped sending half-way may still be listening.
  const bool malformed = cause.category() == make_error_code(error::bad_method).category() &&
                         cause != error::end_of_stream;
  return malformed ? std::optional(empty_response(400)) : std::nullopt;
}

using Parser = beast::http::request_parser<beast::http::string_body>;

/// A body this large, let go, leaves its memory with the allocator of the thread that built it,
/// which keeps it for that thread; it is handed back to the system, at most once a period, so that
/// what peers were refused or have read is not held after them.
constexpr std::size_t kReturnAfterBytes = 1 << 20;
constexpr auto kReturnPeriod = 1s;

/// Lets a response's body go, and the memory of a large one of its own with it.
void let_go(Response& response, BlockingPool& pool) {
  const auto* text = std::get_if<std::string>(&response.body);
  const bool large = text && text->capacity() >= kReturnAfterBytes;
  response.body = std::string();
  if (!large) return;
  static std::atomic<Instant::rep> last_return{0};
  const Instant::rep now = monotonic_now().time_since_epoch().count();
  Instant::rep last = last_return.load();
  const auto period = std::chrono::duration_cast<Duration>(kReturnPeriod).count();
  if (now - last < period || !last_return.compare_exchange_strong(last, now)) return;
  pool.post([] { return_free_memory(); });
}

/// Lets a body's memory go at once, rather than when its request is done with.
void free_body(std::string& body, HeldBytes& held) {
  std::string().swap(body);
  held.resize(0);
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<const Router> router, BlockingPool& pool,
             Admitted admitted)
      : pass_(std::move(admitted.pass)),
        request_timeout_(admitted.request_timeout),
        budgets_(std::move(admitted.budgets)),
        stream_(std::move(socket)),
        watch_(stream_.get_executor()),
        router_(std::move(router)),
        pool_(pool) {}

  /// A failed write throws, which ends the connection.
  awaitable<void> run() {
    pass_.on_drop([connection = weak_from_this(), strand = stream_.get_executor()] {
      asio::post(strand, [connection] {
        if (const auto self = connection.lock()) self->drop();
      });
    });
    peer_ip_ = stream_.socket().remote_endpoint().address().to_string();
    peer_bodies_ = budgets_.bodies_by_peer->of(peer_ip_);
    peer_sent_ = budgets_.sent_by_peer->of(peer_ip_);
    stream_.socket().set_option(tcp::no_delay(true));
    for (bool open = true; open;) open = co_await serve_request();
  }

 private:
  /// Returns whether another request may follow.
  awaitable<bool> serve_request() {
    Parser parser;
    parser.header_limit(kMaxHeadBytes);
    parser.body_limit(kMaxBodyBytes);
    HeldBytes body_held(budgets_.all, budgets_.bodies, peer_bodies_);
    // The gate counted the first wait when it let the connection in.
    if (std::exchange(asked_before_, true) && !pass_.start_waiting()) co_return false;
    waiting_ = true;
    const error_code error = co_await read_request(parser, body_held);
    waiting_ = false;
    pass_.stop_waiting();
    if (dropped_) co_return false;
    if (error) {
      const bool begun = parser.got_some() || input_.size() > 0;
      free_body(parser.get().body(), body_held);
      if (const auto refusal = refusal_for(error, begun)) co_await refuse(*refusal);
      co_return false;
    }

    WireRequest wire = parser.release();
    Request request = to_request(wire, peer_ip_);
    Response response = empty_response(500);
    const BlockingPool::Task respond = [&] {
      if (router_->keeps_place(request)) pass_.keep_place();
      response = router_->respond(request);
    };
    co_await on_pool(respond);
    while (auto* deferred = std::get_if<Deferred>(&response.body)) {
      Headers headers = std::move(response.headers);
      response = co_await completion_of(std::move(*deferred));
      headers.insert(headers.end(), std::make_move_iterator(response.headers.begin()),
                     std::make_move_iterator(response.headers.end()));
      response.headers = std::move(headers);
    }
    // The handler is done with it; an answer may take minutes to write.
    free_body(request.body, body_held);

    if (auto* upgrade = std::get_if<Upgrade>(&response.body)) {
      serve_websocket(stream_.release_socket(), wire, std::move(*upgrade), std::move(pass_),
                      budgets_);
      co_return false;
    }
    const bool keep_alive =
        wire.keep_alive() && !std::holds_alternative<EndlessBody>(response.body);
    if (request.method == "HEAD") {
      co_await write(head_of(response, keep_alive));
      co_return keep_alive;
    }
    std::optional<HeldBytes> held = hold_for_peer(response);
    if (!held) {
      let_go(response, pool_);
      response = text_response(503, "The studio holds too much for its peers to read; ask again");
    }
    co_await write(head_of(response, keep_alive));
    co_await write_body(response);
    // Written whole: the peer takes the rest from the system's buffer.
    let_go(response, pool_);
    co_return keep_alive;
  }

  /// Takes room for what the response holds until its peer has read it: a body of its own in the
  /// total and in the address's share; a shared one whole in the address's share alone, since its
  /// maker counted it once in the total; a file part the chunk that it is read through. Nothing
  /// when a budget has no room.
  std::optional<HeldBytes> hold_for_peer(const Response& response) const {
    std::size_t size = 0;
    HeldBytes held(budgets_.sent, peer_sent_);
    if (const auto* text = std::get_if<std::string>(&response.body)) {
      // What it holds: a body built by appending holds up to twice its length.
      size = text->capacity();
    } else if (const auto* shared = std::get_if<SharedBytes>(&response.body)) {
      size = (*shared)->size();
      held = HeldBytes(peer_sent_, nullptr);
    } else if (const auto* file = std::get_if<FileBody>(&response.body)) {
      size = std::min<std::uint64_t>(file->length, kWriteChunkBytes);
    }
    if (!held.resize(size)) return std::nullopt;
    return held;
  }

  /// The stream's own time-out would close the socket, and with it the way to say why; this one
  /// only stops the reading.
  awaitable<error_code> read_request(Parser& parser, HeldBytes& body_held) {
    stream_.expires_never();
    asio::steady_timer deadline(stream_.get_executor(), request_timeout_);
    const auto reading = std::make_shared<bool>(true);
    deadline.async_wait([reading, &socket = stream_.socket()](const error_code& cancelled) {
      error_code ignored;
      if (!cancelled && *reading) socket.cancel(ignored);
    });
    error_code error;
    // Two steps: read in one, Beast lets a declared length beyond the limit pass.
    co_await beast::http::async_read_header(stream_, input_, parser,
                                            asio::redirect_error(use_awaitable, error));
    if (error == beast::http::error::bad_transfer_encoding &&
        head_names_unread_coding(buffered_text())) {
      error = asio::error::operation_not_supported;
    }
    if (!error && names_unread_coding(parser.get())) error = asio::error::operation_not_supported;
    if (!error) error = co_await read_body(parser, body_held);
    *reading = false;
    deadline.cancel();
    co_return error == asio::error::operation_aborted ? beast::error::timeout : error;
  }

  /// In steps, so that what the body holds is taken from the budgets as it grows. The body keeps
  /// room for a declared length before any of it has come.
  awaitable<error_code> read_body(Parser& parser, HeldBytes& held) {
    const auto declared = parser.content_length();
    if (declared && !held.resize(*declared)) co_return asio::error::no_buffer_space;
    error_code error;
    while (!error && !parser.is_done()) {
      co_await beast::http::async_read_some(stream_, input_, parser,
                                            asio::redirect_error(use_awaitable, error));
      if (!held.resize(std::max(held.size(), parser.get().body().capacity()))) {
        error = asio::error::no_buffer_space;
      }
    }
    co_return error;
  }

  std::string_view buffered_text() const {
    return {static_cast<const char*>(input_.data().data()), input_.size()};
  }

  awaitable<void> write_body(const Response& response) {
    if (const auto* text = std::get_if<std::string>(&response.body)) {
      co_await write(*text);
    } else if (const auto* shared = std::get_if<SharedBytes>(&response.body)) {
      co_await write(**shared);
    } else if (const auto* file = std::get_if<FileBody>(&response.body)) {
      co_await write_file_part(*file);
    } else {
      std::get<EndlessBody>(response.body)(
          std::make_unique<SocketBodyWriter>(stream_.release_socket(), std::move(pass_)));
    }
  }

  awaitable<void> write_file_part(const FileBody& body) {
    std::string chunk;
    for (std::uint64_t sent = 0; sent < body.length; sent += chunk.size()) {
      chunk.resize(std::min<std::uint64_t>(body.length - sent, kWriteChunkBytes));
      const BlockingPool::Task read = [&] {
        chunk.resize(body.file->read_at(body.offset + sent, chunk).value_or(0));
      };
      co_await on_pool(read);
      // The length is promised; breaking off is the only way left to say that it is not kept.
      if (chunk.empty()) throw std::runtime_error("the file ended early");
      co_await write(chunk);
    }
  }

  /// However long it takes, for as long as the peer takes something.
  awaitable<void> write(std::string_view bytes) {
    stream_.expires_never();
    writing_ = true;
    watch_taking();
    while (!bytes.empty()) {
      const auto chunk = asio::buffer(bytes.substr(0, kWriteChunkBytes));
      const std::size_t written = co_await asio::async_write(stream_, chunk, use_awaitable);
      written_ += written;
      bytes.remove_prefix(written);
    }
    writing_ = false;
    set_stalled(false);
  }

  /// Looks at what the peer takes while anything waits for it, in the system's buffer too.
  void watch_taking() {
    if (watching_) return;
    taking_ = TakeWatch(monotonic_now());
    check_later();
  }

  void check_later() {
    watching_ = true;
    watch_.expires_after(kTakeCheckPeriod);
    watch_.async_wait([connection = weak_from_this()](const error_code& error) {
      const auto self = connection.lock();
      if (!error && self) self->check_taking();
    });
  }

  void check_taking() {
    watching_ = false;
    tcp::socket& socket = stream_.socket();
    if (!socket.is_open()) return;
    const std::uint64_t unacknowledged = std::min<std::uint64_t>(
        socket_unacknowledged_bytes(socket.native_handle()).value_or(0), written_);
    const bool waiting = writing_ || unacknowledged > 0;
    const Instant now = monotonic_now();
    if (taking_.given_up(written_ - unacknowledged, waiting, now)) {
      // Reset, so that the system drops what it still holds for the peer.
      error_code ignored;
      socket.set_option(asio::socket_base::linger(true, 0), ignored);
      socket.close(ignored);
      return;
    }
    set_stalled(writing_ && taking_.idle(now) >= kStalledAfter);
    if (waiting) check_later();
  }

  void set_stalled(bool stalled) {
    if (std::exchange(stalled_, stalled) != stalled) pass_.set_stalled(stalled);
  }

  /// Closing with unread input would reset the connection and take the answer with it.
  awaitable<void> refuse(const Response& refusal) {
    const std::string head = head_of(refusal, /*keep_alive=*/false);
    co_await write(head);
    co_await write_body(refusal);
    stream_.socket().shutdown(tcp::socket::shutdown_send);
    stream_.expires_after(kLingerTimeout);
    std::string unwanted(kWriteChunkBytes, '\0');
    for (;;) co_await stream_.async_read_some(asio::buffer(unwanted), use_awaitable);
  }

  /// Makes room for newer connections: one that is still waiting for its request closes
  /// unanswered, one whose peer takes nothing is reset, so that the system lets go of its bytes.
  void drop() {
    tcp::socket& socket = stream_.socket();
    if (!socket.is_open()) return;
    dropped_ = true;
    error_code ignored;
    if (!waiting_) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    socket.close(ignored);
  }

  /// Runs the task on the blocking pool and resumes on the connection's strand.
  awaitable<void> on_pool(const BlockingPool::Task& task) {
    const auto start = [this, &task](auto resume) {
      pool_.post([&task, resume = std::make_shared<decltype(resume)>(std::move(resume))] {
        run_logging_exceptions("request", task);
        asio::post(std::move(*resume));
      });
    };
    return asio::async_initiate<decltype(use_awaitable), void()>(start, use_awaitable);
  }

  /// Waits for a deferred answer with no thread held; resumes on the connection's strand. Tells the
  /// completion when the peer hangs up meanwhile.
  awaitable<Response> completion_of(Deferred deferred) {
    const auto start = [this, deferred = std::move(deferred)](auto resume) mutable {
      const auto handler = std::make_shared<decltype(resume)>(std::move(resume));
      const Completion answer([handler](Response response) {
        asio::post(asio::append(std::move(*handler), std::move(response)));
      });
      watch_hang_up(answer);
      deferred.start(answer);
    };
    Response response = co_await asio::async_initiate<decltype(use_awaitable), void(Response)>(
        std::move(start), use_awaitable);
    error_code ignored;
    stream_.socket().cancel(ignored);
    co_return response;
  }

  /// Nothing is read while an answer waits: a socket that becomes readable with nothing to read has
  /// been closed by its peer. One that sends its next request meanwhile is taken to be there.
  void watch_hang_up(const Completion& answer) {
    stream_.socket().async_wait(
        tcp::socket::wait_read,
        [self = shared_from_this(), hang_up = answer.hang_up()](error_code error) {
          if (error == asio::error::operation_aborted && !self->dropped_) return;
          error_code unreadable;
          const std::size_t ready = self->stream_.socket().available(unreadable);
          if (error || unreadable || ready == 0) hang_up();
        });
  }

  /// Given back after the socket has closed, unless the socket was handed on.
  Gate::Pass pass_;
  const Duration request_timeout_;
  const Budgets budgets_;
  beast::tcp_stream stream_;
  beast::flat_buffer input_{kMostReadAheadBytes};
  bool asked_before_ = false;
  bool waiting_ = false;
  bool dropped_ = false;
  /// What the peer has been given to take, and how it takes it.
  std::uint64_t written_ = 0;
  bool writing_ = false;
  bool stalled_ = false;
  bool watching_ = false;
  TakeWatch taking_;
  asio::steady_timer watch_;
  std::shared_ptr<const Router> router_;
  BlockingPool& pool_;
  std::string peer_ip_;
  std::shared_ptr<ByteBudget> peer_bodies_;
  std::shared_ptr<ByteBudget> peer_sent_;
};

awaitable<void> run_connection(std::shared_ptr<Connection> connection) {
  co_await connection->run();
}

}  // namespace

void serve_connection(tcp::socket socket, std::shared_ptr<const Router> router, BlockingPool& pool,
                      Admitted admitted) {
  const auto strand = socket.get_executor();
  auto connection =
      std::make_shared<Connection>(std::move(socket), std::move(router), pool, std::move(admitted));
  asio::co_spawn(strand, run_connection(std::move(connection)), asio::detached);
}

}  // namespace solvane::http
