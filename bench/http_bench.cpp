// The round trip of a trivial request through the studio's HTTP server, on the loopback interface.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "http/server.h"

namespace solvane::http {
namespace {

constexpr std::string_view kRequest = "GET /ping HTTP/1.1\r\nHost: bench\r\n\r\n";
constexpr std::string_view kBody = "pong";

/// One server for every benchmark of the run.
std::uint16_t server_port() {
  static Runtime runtime;
  static const std::uint16_t port = [] {
    auto listener = runtime.listen(Interfaces::loopback, 0);
    if (!listener) std::abort();
    Router router;
    router.get("/ping", [](const Request&) { return text_response(200, std::string(kBody)); });
    (*listener)->serve(std::move(router));
    return (*listener)->port();
  }();
  return port;
}

int connect_to_server() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(server_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return socket;
}

/// Sends one request and reads its whole answer.
void round_trip(int socket, std::string& answer) {
  if (::send(socket, kRequest.data(), kRequest.size(), 0) !=
      static_cast<ssize_t>(kRequest.size())) {
    std::abort();
  }
  answer.clear();
  char buffer[4096];
  for (;;) {
    const std::size_t head_end = answer.find("\r\n\r\n");
    if (head_end != std::string::npos && answer.size() >= head_end + 4 + kBody.size()) return;
    const ssize_t got = ::recv(socket, buffer, sizeof buffer, 0);
    if (got <= 0) std::abort();
    answer.append(buffer, static_cast<std::size_t>(got));
  }
}

void KeptConnection(benchmark::State& state) {
  const int socket = connect_to_server();
  std::string answer;
  for (auto _ : state) round_trip(socket, answer);
  ::close(socket);
}
BENCHMARK(KeptConnection)->UseRealTime();

void NewConnectionEachTime(benchmark::State& state) {
  std::string answer;
  for (auto _ : state) {
    const int socket = connect_to_server();
    round_trip(socket, answer);
    ::close(socket);
  }
}
// Bounded, since each closed connection holds a local port for a minute.
BENCHMARK(NewConnectionEachTime)->Iterations(5000)->UseRealTime();

/// Many clients at once: the figure is the time per request over all of them.
void ConcurrentClients(benchmark::State& state) {
  const int socket = connect_to_server();
  std::string answer;
  for (auto _ : state) round_trip(socket, answer);
  ::close(socket);
}
BENCHMARK(ConcurrentClients)->Threads(16)->UseRealTime();

}  // namespace
}  // namespace solvane::http
