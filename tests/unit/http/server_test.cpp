// The server through real loopback connections: work that blocks goes to the pool, and open
// responses and sockets wait without a thread each.

#include "http/server.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace solvane::http {
namespace {

std::string upgrade(std::string_view target) {
  return fmt::format(
      "GET {} HTTP/1.1\r\nHost: test\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
      target);
}
const std::string kUpgrade = upgrade("/ws");

constexpr std::uint8_t kText = 1;
constexpr std::uint8_t kContinuation = 0;

/// A frame as a client sends it: masked, with a mask that leaves the payload as it is.
std::string client_frame(std::uint8_t opcode, bool fin, std::size_t size) {
  std::string frame(1, static_cast<char>((fin ? 0x80 : 0) | opcode));
  const int length_bytes = size < 126 ? 0 : size < 65536 ? 2 : 8;
  frame += static_cast<char>(0x80 | (length_bytes == 0 ? size : length_bytes == 2 ? 126 : 127));
  for (int shift = 8 * (length_bytes - 1); shift >= 0; shift -= 8) {
    frame += static_cast<char>((size >> shift) & 0xFF);
  }
  frame += std::string(4, '\0');
  return frame + std::string(size, 'x');
}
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
  /// `from` is the last byte of the loopback address that it connects from, 127.0.0.x; a
  /// `receive_buffer` keeps what the system takes in for it that small.
  Client(std::uint16_t port, std::string_view request, std::uint8_t from = 1,
         int receive_buffer = 0)
      : Client(htonl(INADDR_LOOPBACK - 1 + from), htonl(INADDR_LOOPBACK), port, request,
               receive_buffer) {}
  /// From and to addresses of this computer, in network order.
  Client(in_addr_t from, in_addr_t to, std::uint16_t port, std::string_view request,
         int receive_buffer = 0)
      : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &kPatience, sizeof kPatience);
    if (receive_buffer > 0) {
      ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in source{.sin_family = AF_INET};
    source.sin_addr.s_addr = from;
    ::bind(socket_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port)};
    address.sin_addr.s_addr = to;
    if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      ::send(socket_, request.data(), request.size(), MSG_NOSIGNAL);
    }
  }
  Client(const Client&) = delete;
  ~Client() { ::close(socket_); }

  /// The answer's head, empty lines and all.
  std::string head() {
    std::string head;
    while (!head.ends_with("\r\n\r\n") && read_some(head, 1)) continue;
    return head;
  }

  /// The status code of the answer's head.
  int status() {
    const std::string got = head();
    return got.starts_with("HTTP/1.1 ") ? std::stoi(got.substr(9, 3)) : 0;
  }

  void send(std::string_view bytes) { ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  /// Whether the server closes the connection without answering.
  bool closed() {
    char byte = 0;
    const ssize_t got = ::recv(socket_, &byte, 1, 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

  /// The code of the close frame that the server sends first; 0 when it sends something else.
  int close_code() {
    const std::string frame = read(4);
    if (frame.size() < 4 || static_cast<unsigned char>(frame[0]) != 0x88) return 0;
    return (static_cast<unsigned char>(frame[2]) << 8) | static_cast<unsigned char>(frame[3]);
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

/// Whether `condition` comes true within the patience of a test.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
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

/// A handler that holds its request, and with it its body, until it is let go.
class Holding {
 public:
  Handler handler() {
    return [this](const Request&) {
      entered.add();
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return release_; });
      return text_response(200, "done");
    };
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }

  Counter entered;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

/// A POST with a body of that many bytes.
std::string post(std::string_view path, std::size_t length) {
  return fmt::format("POST {} HTTP/1.1\r\nHost: test\r\nContent-Length: {}\r\n\r\n{}", path, length,
                     std::string(length, 'x'));
}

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

/// Counts the messages of every socket that it stands for, and their bytes.
class Inbox final : public WebSocketHandler {
 public:
  Inbox(Counter& received, std::atomic<std::size_t>& bytes) : received_(received), bytes_(bytes) {}
  void on_open(std::shared_ptr<WebSocket>) override {}
  void on_text(std::string_view text) override {
    bytes_ += text.size();
    received_.add();
  }

 private:
  Counter& received_;
  std::atomic<std::size_t>& bytes_;
};

/// A runtime of its own, with limits small enough to reach.
struct LimitedServer {
  explicit LimitedServer(const ConnectionLimits& limits, Router router = {},
                         Interfaces interfaces = Interfaces::loopback,
                         Places places = Places::studio)
      : runtime(limits) {
    router.get("/ping", [](const Request&) { return text_response(200, "pong"); });
    auto bound = runtime.listen(interfaces, 0, places);
    port = (*bound)->port();
    (*bound)->serve(std::move(router));
    listener = std::move(*bound);
  }

  Runtime runtime;
  std::unique_ptr<Listener> listener;
  std::uint16_t port = 0;
};

TEST(ServerLimitsTest, ANewConnectionClosesTheLongestWaitingOfTheAddressWithTheMost) {
  LimitedServer server({.waiting = 3, .open = 100});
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

TEST(ServerLimitsTest, BeyondTheOpenLimitNoOneIsLetInNotEvenThisComputerWhereNoneTakesNothing) {
  Counter opened;
  Router router;
  router.get("/ws", [&](const Request&) {
    return Response{.body = Upgrade{{}, std::make_shared<OpenSocket>(opened)}};
  });
  LimitedServer server({.waiting = 100, .open = 2}, std::move(router));
  // Kept open after their answers, and waiting for nothing that could make them give way.
  Client first(server.port, kUpgrade);
  Client second(server.port, kUpgrade);
  ASSERT_EQ(first.status(), 101);
  ASSERT_EQ(second.status(), 101);
  Client third(server.port, get("/ping"));
  EXPECT_TRUE(third.closed());
}

/// An IPv4 address of this computer outside its loopback, in network order.
std::optional<in_addr_t> outside_address() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return std::nullopt;
  std::optional<in_addr_t> found;
  for (const ifaddrs* each = interfaces; each && !found; each = each->ifa_next) {
    if (!each->ifa_addr || each->ifa_addr->sa_family != AF_INET) continue;
    const in_addr_t address = reinterpret_cast<const sockaddr_in*>(each->ifa_addr)->sin_addr.s_addr;
    if ((ntohl(address) >> 24) != 127) found = address;
  }
  ::freeifaddrs(interfaces);
  return found;
}

TEST(ServerLimitsTest, ASocketThatGivesWayToAnotherNetworkIsClosed) {
  const auto outside = outside_address();
  if (!outside) GTEST_SKIP() << "this computer has no address outside its loopback";
  Counter opened;
  Router router;
  router.get("/ws", [&](const Request&) {
    return Response{.body = Upgrade{{}, std::make_shared<OpenSocket>(opened)}};
  });
  LimitedServer server({.waiting = 100, .open = 3}, std::move(router), Interfaces::all);
  Client first(server.port, kUpgrade);
  Client second(server.port, kUpgrade);
  Client newest(server.port, kUpgrade);
  for (Client* socket : {&first, &second, &newest}) ASSERT_EQ(socket->head().substr(9, 3), "101");
  Client newcomer(*outside, *outside, server.port, get("/ping"));
  EXPECT_EQ(newcomer.status(), 200);
  EXPECT_TRUE(newest.closed()) << "the newest of the network that holds the most";
}

TEST(ServerLimitsTest, ThisComputersIdleConnectionsMakeRoomButTheStudiosOwnWindowKeepsItsPlace) {
  Router router;
  router.keep_places_of([](const Request& request) { return request.header("X-Own").has_value(); });
  LimitedServer server({.waiting = 100, .open = 2}, std::move(router));
  constexpr std::string_view kOwn = "GET /ping HTTP/1.1\r\nHost: test\r\nX-Own: 1\r\n\r\n";
  // Kept alive, and waiting for its next request as long as the idle one waits for its first.
  Client own(server.port, kOwn);
  ASSERT_EQ(own.status(), 200);
  ASSERT_EQ(own.read(4), "pong");
  Client idle(server.port, "", 2);
  Client asking(server.port, get("/ping"), 3);
  EXPECT_EQ(asking.status(), 200);
  EXPECT_TRUE(idle.closed());
  own.send(kOwn);
  EXPECT_EQ(own.status(), 200);
}

TEST(ServerLimitsTest, TheSocketThatWouldPassABudgetIsClosedAndItsMessageFreed) {
  constexpr std::size_t kMiB = 1 << 20;
  // Each socket holds room for its message that doubles as it grows, from 16 KiB.
  const struct {
    const char* budget;
    std::size_t total;
    std::size_t each_peer;
    const char* second_peer;
  } cases[] = {
      {"the peer's", 64 * kMiB, 3 * kMiB / 2, "a"},
      {"the runtime's", 3 * kMiB / 2, 64 * kMiB, "b"},
  };
  for (const auto& [budget, total, each_peer, second_peer] : cases) {
    Counter received;
    std::atomic<std::size_t> bytes = 0;
    Guarded<std::map<std::string, std::shared_ptr<ByteBudget>>> peers;
    Router router;
    router.get("/ws", [&](const Request& request) {
      auto& peer = (*peers.lock())[request.query_text("peer")];
      if (!peer) peer = std::make_shared<ByteBudget>(each_peer);
      return Response{.body =
                          Upgrade{{.peer_budget = peer}, std::make_shared<Inbox>(received, bytes)}};
    });
    LimitedServer server({.waiting = 100, .open = 100, .held_bytes = total}, std::move(router));
    Client first(server.port, upgrade("/ws?peer=a"));
    Client second(server.port, upgrade(fmt::format("/ws?peer={}", second_peer)));
    ASSERT_EQ(first.status(), 101);
    ASSERT_EQ(second.status(), 101);

    constexpr std::size_t kHalf = 900 << 10;
    first.send(client_frame(kText, false, kHalf));
    const auto first_peer = peers.lock()->at("a");
    ASSERT_TRUE(eventually([&] { return first_peer->held() >= kHalf; }));
    second.send(client_frame(kText, false, kHalf));
    EXPECT_EQ(second.close_code(), 1009) << budget;
    // What the closed one held is free again, for the first and for a newcomer.
    first.send(client_frame(kContinuation, true, 100));
    Client third(server.port, upgrade("/ws?peer=a"));
    ASSERT_EQ(third.status(), 101);
    third.send(client_frame(kText, true, 100));
    ASSERT_TRUE(received.reaches(2)) << budget;
    EXPECT_EQ(bytes, kHalf + 200) << budget;
  }
}

/// Keeps its socket after the socket has ended, as a request still running for it does.
class KeepsItsSocket final : public WebSocketHandler {
 public:
  explicit KeepsItsSocket(Guarded<std::vector<std::shared_ptr<WebSocket>>>& kept) : kept_(kept) {}
  void on_open(std::shared_ptr<WebSocket> socket) override {
    kept_.lock()->push_back(std::move(socket));
  }

 private:
  Guarded<std::vector<std::shared_ptr<WebSocket>>>& kept_;
};

TEST_F(ServerTest, WhatIsHeldUntilTheDescriptorClosesGoesWithItNotWithTheLastHolder) {
  Guarded<std::vector<std::shared_ptr<WebSocket>>> kept;
  std::weak_ptr<const void> seat;
  Router router;
  router.get("/ws", [&](const Request&) {
    auto held = std::make_shared<const int>(0);
    seat = held;
    return Response{.body = Upgrade{{.held_until_closed = std::move(held)},
                                    std::make_shared<KeepsItsSocket>(kept)}};
  });
  const std::uint16_t port = serve(std::move(router));
  {
    Client client(port, kUpgrade);
    ASSERT_EQ(client.status(), 101);
    ASSERT_TRUE(eventually([&] { return kept.lock()->size() == 1; }));
  }
  EXPECT_TRUE(eventually([&] { return seat.expired(); }))
      << "the socket's end let go of its seat while something still held the socket";
  kept.lock()->clear();
}

TEST(ServerLimitsTest, ABodyBeyondTheBudgetOfBodiesIsRefusedWith503) {
  Holding holding;
  Router router;
  router.post("/hold", holding.handler());
  LimitedServer server({.waiting = 100, .open = 100, .body_bytes = 1 << 20}, std::move(router));
  constexpr std::size_t kLength = 600 << 10;
  Client first(server.port, post("/hold", kLength));
  ASSERT_TRUE(holding.entered.reaches(1));
  Client second(server.port, post("/ping", kLength));
  EXPECT_EQ(second.status(), 503);
  holding.release();
  EXPECT_EQ(first.status(), 200);
  EXPECT_EQ(Client(server.port, post("/ping", kLength)).status(), 405)
      << "the body was given back with its answer, and the next one read";
}

// Bodies declared and never sent hold their room until the request times out: one address that
// does so must not leave every other one's requests without it.
TEST(ServerLimitsTest, OneAddressTakesNoMoreThanItsShareOfTheBudgetOfBodies) {
  Holding holding;
  Router router;
  router.post("/hold", holding.handler());
  constexpr std::size_t kLength = 400 << 10;
  LimitedServer server(
      {.waiting = 100, .open = 100, .body_bytes = 1 << 20, .body_bytes_per_peer = 500 << 10},
      std::move(router));
  Client held(server.port, post("/hold", kLength), /*from=*/3);
  ASSERT_TRUE(holding.entered.reaches(1));
  EXPECT_EQ(Client(server.port, post("/ping", kLength), /*from=*/3).status(), 503)
      << "the address has used its share, though the budget has room";
  EXPECT_EQ(Client(server.port, post("/ping", kLength), /*from=*/4).status(), 405)
      << "another address still has room: its body was read, and the request routed";
  holding.release();
  EXPECT_EQ(held.status(), 200);
}

// A body its peer does not read is held until it is written; it counts against what the studio may
// hold for peers, and one that finds no room is refused rather than held.
TEST(ServerLimitsTest, ABodyHeldForAPeerCountsUntilItIsWrittenOrThePeerGone) {
  constexpr std::size_t kMiB = 1 << 20;
  // Far more than the system buffers of a peer that takes nothing.
  constexpr std::size_t kBody = 16 * kMiB;
  const auto shared = std::make_shared<const std::string>(kBody, 'x');
  const struct {
    const char* body;
    const char* path;
    std::size_t total;
    std::size_t each_peer;
    std::uint8_t second_from;
    int second_status;
  } cases[] = {
      {"its own, in the total", "/own", 24 * kMiB, 64 * kMiB, 3, 503},
      {"its own, in the address's share", "/own", 64 * kMiB, 24 * kMiB, 2, 503},
      {"shared, in the address's share", "/shared", 64 * kMiB, 24 * kMiB, 2, 503},
      {"shared, once in the total", "/shared", 24 * kMiB, 64 * kMiB, 3, 200},
  };
  for (const auto& [body, path, total, each_peer, second_from, second_status] : cases) {
    Router router;
    router.get("/own", [](const Request&) { return text_response(200, std::string(kBody, 'x')); });
    router.get("/shared", [&](const Request&) { return content_response("text/plain", shared); });
    LimitedServer server(
        {.waiting = 100, .open = 100, .sent_bytes = total, .sent_bytes_per_peer = each_peer},
        std::move(router));
    auto unread = std::make_unique<Client>(server.port, get(path), 2, 4096);
    ASSERT_EQ(unread->status(), 200) << body;
    EXPECT_EQ(Client(server.port, get(path), second_from).status(), second_status) << body;
    unread.reset();
    EXPECT_TRUE(eventually([&] { return Client(server.port, get(path), 2).status() == 200; }))
        << body << ": given back once the peer is gone";
  }
}

// The listener port's peers are strangers: a body of their own takes from strangers' share, which
// nests in the total, and not from the total alone.
TEST(ServerLimitsTest, ABodyForAListenerTakesFromStrangersShare) {
  constexpr std::size_t kMiB = 1 << 20;
  constexpr std::size_t kBody = 16 * kMiB;
  const struct {
    Places places;
    int second_status;
  } cases[] = {{Places::studio, 200}, {Places::listeners, 503}};
  for (const auto& [places, second_status] : cases) {
    Router router;
    router.get("/own", [](const Request&) { return text_response(200, std::string(kBody, 'x')); });
    LimitedServer server({.waiting = 100,
                          .open = 200,
                          .listener_places = 100,
                          .sent_bytes = 64 * kMiB,
                          .sent_bytes_per_peer = 64 * kMiB,
                          .strangers_bytes = 24 * kMiB},
                         std::move(router), Interfaces::loopback, places);
    auto unread = std::make_unique<Client>(server.port, get("/own"), 2, 4096);
    ASSERT_EQ(unread->status(), 200);
    EXPECT_EQ(Client(server.port, get("/own"), 3).status(), second_status)
        << (places == Places::listeners ? "listeners" : "studio");
    unread.reset();
    EXPECT_TRUE(eventually([&] { return Client(server.port, get("/own"), 2).status() == 200; }));
  }
}

TEST_F(ServerTest, HandlersThatBlockLeaveTheOthersAnswering) {
  constexpr std::size_t kBlocked = 24;
  Holding holding;
  Router router;
  router.get("/ping", [](const Request&) { return text_response(200, "pong"); });
  router.get("/block", holding.handler());
  const std::uint16_t port = serve(std::move(router));

  std::vector<std::unique_ptr<Client>> blocked;
  for (std::size_t i = 0; i < kBlocked; ++i) {
    blocked.push_back(std::make_unique<Client>(port, get("/block")));
  }
  ASSERT_TRUE(holding.entered.reaches(kBlocked)) << "every blocking handler runs at the same time";
  EXPECT_EQ(Client(port, get("/ping")).status(), 200);

  holding.release();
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

/// An answer that waits: its completion is kept in `later`, and counted once it is there.
Response kept_answer(Guarded<std::vector<Completion>>& later, Counter& started) {
  return Response{.body = Deferred{[&](Completion done) {
                    later.lock()->push_back(std::move(done));
                    started.add();
                  }}};
}

TEST_F(ServerTest, DeferredAnswersWaitWithoutAThreadAndComeFromAnyThread) {
  constexpr std::size_t kWaiting = 200;
  Guarded<std::vector<Completion>> later;
  Counter started;
  Router router;
  router.get("/later",
             [&](const Request&) { return kept_answer(later, started).with("X-Before", "1"); });
  router.get("/forgotten",
             [](const Request&) { return Response{.body = Deferred{[](Completion) {}}}; });
  const std::uint16_t port = serve(std::move(router));
  const std::size_t threads_before = thread_count();

  std::vector<std::unique_ptr<Client>> waiting;
  for (std::size_t i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<Client>(port, get("/later")));
  }
  ASSERT_TRUE(started.reaches(kWaiting));
  const auto grown =
      static_cast<std::ptrdiff_t>(thread_count()) - static_cast<std::ptrdiff_t>(threads_before);
  EXPECT_LT(grown, static_cast<std::ptrdiff_t>(kWaiting / 4)) << kWaiting << " wait";
  EXPECT_EQ(Client(port, get("/forgotten")).status(), 500) << "a completion let go uncalled";

  std::thread([&] {
    for (const Completion& done : *later.lock())
      done(text_response(200, "ready").with("X-After", "2"));
  }).join();
  for (const auto& client : waiting) {
    const std::string head = client->head();
    EXPECT_THAT(head, testing::StartsWith("HTTP/1.1 200"));
    // The headers of the response that carried it, then the completion's.
    EXPECT_LT(head.find("X-Before: 1\r\n"), head.find("X-After: 2\r\n")) << head;
    EXPECT_NE(head.find("X-After: 2\r\n"), std::string::npos) << head;
    EXPECT_EQ(client->read(5), "ready");
  }
}

TEST_F(ServerTest, ADeferredAnswerLearnsThatItsPeerHungUp) {
  Guarded<std::vector<Completion>> later;
  Counter started;
  Router router;
  router.get("/later", [&](const Request&) { return kept_answer(later, started); });
  const std::uint16_t port = serve(std::move(router));
  auto leaving = std::make_unique<Client>(port, get("/later"));
  ASSERT_TRUE(started.reaches(1));
  const Client staying(port, get("/later"));
  ASSERT_TRUE(started.reaches(2));
  leaving.reset();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!later.lock()->front().peer_gone() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(later.lock()->front().peer_gone());
  EXPECT_FALSE(later.lock()->back().peer_gone());
}

}  // namespace
}  // namespace solvane::http
