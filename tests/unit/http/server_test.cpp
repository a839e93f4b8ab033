// The server through real loopback connections: work that blocks goes to the pool, and open
// responses and sockets wait without a thread each.

#include "http/server.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace solvane::http {
namespace {

constexpr std::string_view kUpgrade =
    "GET /ws HTTP/1.1\r\nHost: test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
    "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
/// Only a failing test waits this long.
constexpr timeval kPatience{.tv_sec = 20, .tv_usec = 0};

/// The connections that the process may hold at once, after lifting its own limit.
std::size_t connection_budget() {
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  ::getrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur;
}

std::size_t thread_count() {
  std::size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
  ::closedir(tasks);
  return count;
}

/// A client connection; sends on construction.
class Client {
 public:
  /// `from` is the last byte of the loopback address that it connects from, 127.0.0.x.
  Client(std::uint16_t port, std::string_view request, std::uint8_t from = 1)
      : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &kPatience, sizeof kPatience);
    sockaddr_in source{.sin_family = AF_INET};
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  Client(const Client&) = delete;
  ~Client() { ::close(socket_); }

  /// The status code of the answer's head.
  int status() {
    std::string head;
    while (!head.ends_with("\r\n\r\n") && read_some(head, 1)) continue;
    return head.starts_with("HTTP/1.1 ") ? std::stoi(head.substr(9, 3)) : 0;
  }

  void send(std::string_view bytes) { ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  /// Whether the server closes the connection without answering.
  bool closed() {
    char byte = 0;
    const ssize_t got = ::recv(socket_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

  /// Reads until `bytes` bytes have come, or the peer is gone.
  std::string read(std::size_t bytes) {
    std::string got;
    while (got.size() < bytes && read_some(got, bytes - got.size())) continue;
    return got;
  }

 private:
  bool read_some(std::string& into, std::size_t most) {
    char buffer[256];
    const ssize_t got = ::recv(socket_, buffer, std::min(most, sizeof buffer), 0);
    if (got > 0) into.append(buffer, static_cast<std::size_t>(got));
    return got > 0;
  }

  int socket_;
};

std::string get(std::string_view path) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: test\r\n\r\n", path);
}

/// Counts how many things have happened, and lets a test wait for a number of them.
class Counter {
 public:
  void add() {
    const std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool reaches(std::size_t wanted) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return count_ >= wanted; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t count_ = 0;
};

class OpenSocket final : public WebSocketHandler {
 public:
  explicit OpenSocket(Counter& opened) : opened_(opened) {}
  void on_open(std::shared_ptr<WebSocket>) override { opened_.add(); }

 private:
  Counter& opened_;
};

struct ServerTest : testing::Test {
  std::uint16_t serve(Router router) {
    auto listener = runtime.listen(Interfaces::loopback, 0);
    EXPECT_TRUE(listener);
    const std::uint16_t port = (*listener)->port();
    (*listener)->serve(std::move(router));
    listeners.push_back(std::move(*listener));
    return port;
  }

  Runtime runtime;
  std::vector<std::unique_ptr<Listener>> listeners;
};

/// A runtime of its own, with limits small enough to reach.
struct LimitedServer {
  explicit LimitedServer(const ConnectionLimits& limits) : runtime(limits) {
    Router router;
    router.get("/ping", [](const Request&) { return text_response(200, "pong"); });
    auto bound = runtime.listen(Interfaces::loopback, 0);
    port = (*bound)->port();
    (*bound)->serve(std::move(router));
    listener = std::move(*bound);
  }

  Runtime runtime;
  std::unique_ptr<Listener> listener;
  std::uint16_t port = 0;
};

TEST(ServerLimitsTest, ANewConnectionClosesTheLongestWaitingOfTheAddressWithTheMost) {
  LimitedServer server({.waiting = 3, .open = 100, .spare_this_computer = false});
  constexpr std::string_view kHalf = "GET /ping HTTP/1.1\r\nHost: test\r\n";
  Client alone(server.port, kHalf, 3);
  Client flooding(server.port, kHalf, 2);
  Client flooding_later(server.port, kHalf, 2);
  Client asking(server.port, "GET /ping HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(asking.status(), 200);
  EXPECT_TRUE(flooding.closed());
  for (Client* waiting : {&alone, &flooding_later}) {
    waiting->send("\r\n");
    EXPECT_EQ(waiting->status(), 200) << "the others go on waiting";
  }
}

TEST(ServerLimitsTest, BeyondTheOpenLimitOnlyThisComputerIsLetIn) {
  for (const bool spared : {false, true}) {
    LimitedServer server({.waiting = 100, .open = 2, .spare_this_computer = spared});
    // Kept open after their answers.
    Client first(server.port, get("/ping"));
    Client second(server.port, get("/ping"));
    ASSERT_EQ(first.status(), 200);
    ASSERT_EQ(second.status(), 200);
    Client third(server.port, get("/ping"));
    if (spared) {
      EXPECT_EQ(third.status(), 200);
    } else {
      EXPECT_TRUE(third.closed());
    }
  }
}

TEST_F(ServerTest, HandlersThatBlockLeaveTheOthersAnswering) {
  constexpr std::size_t kBlocked = 24;
  Counter entered;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  Router router;
  router.get("/ping", [](const Request&) { return text_response(200, "pong"); });
  router.get("/block", [&](const Request&) {
    entered.add();
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
    return text_response(200, "done");
  });
  const std::uint16_t port = serve(std::move(router));

  std::vector<std::unique_ptr<Client>> blocked;
  for (std::size_t i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<Client>(port, get("/block")));
  }
  ASSERT_TRUE(entered.reaches(kBlocked)) << "every blocking handler runs at the same time";
  EXPECT_EQ(Client(port, get("/ping")).status(), 200);

  {
    const std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  for (const auto& client : blocked) EXPECT_EQ(client->status(), 200);
}

TEST_F(ServerTest, EndlessResponsesAndSocketsHoldNoThread) {
  const std::size_t each = std::min<std::size_t>(1000, (connection_budget() - 64) / 4);
  Guarded<std::vector<std::unique_ptr<BodyWriter>>> writers;
  Counter responding;
  Counter opened;
  Router router;
  router.get("/ping", [](const Request&) { return text_response(200, "pong"); });
  router.get("/endless", [&](const Request&) {
    return Response{.body = EndlessBody([&](std::unique_ptr<BodyWriter> writer) {
                      writers.lock()->push_back(std::move(writer));
                      responding.add();
                    })};
  });
  router.get("/ws", [&](const Request&) {
    return Response{.body = Upgrade{{}, std::make_shared<OpenSocket>(opened)}};
  });
  const std::uint16_t port = serve(std::move(router));
  const std::size_t threads_before = thread_count();

  std::vector<std::unique_ptr<Client>> listeners;
  std::vector<std::unique_ptr<Client>> sockets;
  for (std::size_t i = 0; i < each; ++i) {
    listeners.push_back(std::make_unique<Client>(port, get("/endless")));
    sockets.push_back(std::make_unique<Client>(port, kUpgrade));
  }
  for (const auto& client : listeners) ASSERT_EQ(client->status(), 200);
  for (const auto& client : sockets) ASSERT_EQ(client->status(), 101);
  ASSERT_TRUE(responding.reaches(each));
  ASSERT_TRUE(opened.reaches(each));
  // Signed: pool threads left idle by an earlier test may end meanwhile.
  const auto grown =
      static_cast<std::ptrdiff_t>(thread_count()) - static_cast<std::ptrdiff_t>(threads_before);
  EXPECT_LT(grown, static_cast<std::ptrdiff_t>(each / 2)) << each << " of each are open";
  EXPECT_EQ(Client(port, get("/ping")).status(), 200);

  // Each response goes on from wherever its owner writes.
  const auto open = writers.lock();
  const std::string_view piece = "sound";
  for (const auto& writer : *open) EXPECT_EQ(writer->write_some({&piece, 1}), piece.size());
  for (const auto& client : listeners) EXPECT_EQ(client->read(piece.size()), piece);

  EXPECT_FALSE(open->front()->peer_gone());
  listeners.clear();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (const auto& writer : *open) {
    while (!writer->peer_gone() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(writer->peer_gone());
  }
}

}  // namespace
}  // namespace solvane::http
