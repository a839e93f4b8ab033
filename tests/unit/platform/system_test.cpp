/*
 * Checks the platform layer against the real machine: the program's own path, environment, sleep,
 * registry, TCP sockets and autostart setting. The socket tests share helpers whose Windows and
 * POSIX forms have the same names, so the test bodies are written once. Sockets here are plain
 * handles with no owner object, so a test closes what bound_socket, accept or ::socket gave it.
 * Where a system cannot give an answer, the test skips instead of failing.
 */
#include <gmock/gmock.h>

#include <cstdlib>

#include "platform/desktop.h"
#include "platform/sockets.h"
#include "platform/thread.h"
#include "platform_fixture.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/win32/registry.h"
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace solvane {
namespace {

TEST(System, KnowsItsOwnProgram) {
  const auto executable = executable_path();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(is_file(*executable));
  EXPECT_EQ(exe_dir(), executable->parent_path());
}

TEST(System, ReadsTheEnvironment) {
  EXPECT_TRUE(environment_variable("PATH"));
  EXPECT_FALSE(environment_variable("SOLVANE_NO_SUCH_VARIABLE"));
}

TEST(System, TheMachineIdentityStaysTheSame) {
  const auto identity = machine_identity();
  // No identity is a legal answer and skips the test; where there is one, a second call has to
  // give the same text.
  if (!identity) GTEST_SKIP() << "this computer has no identity of its own";
  EXPECT_EQ(machine_identity(), identity);
  EXPECT_EQ(identity->find('\0'), std::string::npos);
}

TEST(System, APreciseSleepIsNeverShort) {
  const Instant start = monotonic_now();
  sleep_precisely(5ms);
  // Just the lower bound is checked, because a busy machine may wake the thread much later.
  EXPECT_GE(monotonic_now() - start, 5ms);
}

#ifdef _WIN32
/// A key of the user's own, made and removed by the test.
constexpr const wchar_t* kTestKey = L"Software\\KestravaSolvaneTest";

TEST(Registry, TextValuesAreReadWithoutTheirEndingNuls) {
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::wstring data;
    std::optional<std::string> expected;
  };
  // The explicit lengths keep the nuls inside the data: "6f1c-ab" is 7 characters plus 2 nuls,
  // hence 9, where a plain literal would stop at the first nul. An unpaired surrogate has no UTF-8
  // form, so it gives no text at all, unlike the empty value, which gives an empty string.
  const Case cases[] = {
      {L"plain", REG_SZ, std::wstring(L"6f1c-ab\0\0", 9), "6f1c-ab"},
      {L"expandable", REG_EXPAND_SZ, L"%SystemRoot%", "%SystemRoot%"},
      {L"empty", REG_SZ, L"", ""},
      {L"unicode", REG_SZ, L"Studio \u2603", "Studio \u2603"},
      {L"lone surrogate", REG_SZ, std::wstring(1, wchar_t{0xD800}), std::nullopt},
      {L"several", REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5), std::nullopt},
      {L"number", REG_BINARY, L"ab", std::nullopt},
  };
  for (const Case& item : cases) {
    // The size is in bytes and leaves out the wstring's own terminator, so "plain" is passed as 18
    // bytes with its two nuls, and "expandable" without one.
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kTestKey, item.name, item.type, item.data.data(),
                                static_cast<DWORD>(item.data.size() * sizeof(wchar_t))),
              ERROR_SUCCESS);
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, kTestKey, item.name), item.expected)
        << from_wide(item.name);
  }
  EXPECT_FALSE(registry_text(HKEY_CURRENT_USER, kTestKey, L"missing"));
  EXPECT_FALSE(registry_text(HKEY_CURRENT_USER, L"Software\\NoSuchKeyOfSolvane", L"plain"));
  ::RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey);
}

using NativeSocket = SOCKET;
void close_socket(NativeSocket socket) { ::closesocket(socket); }
void stop_blocking(NativeSocket socket) {
  u_long on = 1;
  ::ioctlsocket(socket, FIONBIO, &on);
}
#else
using NativeSocket = int;
void close_socket(NativeSocket socket) { ::close(socket); }
void stop_blocking(NativeSocket socket) {
  ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
}
#endif

// The caller owns the returned socket. Port 0 lets the system choose a free port. A failed bind
// closes the socket and gives -1 in the native type, which callers compare with on both platforms.
// The socket option is set before bind because that is where it takes effect.
NativeSocket bound_socket(std::uint16_t port, bool as_listener) {
  const NativeSocket socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (as_listener) {
    prepare_listening_socket(static_cast<std::intptr_t>(socket));
  } else {
    // What another program would try in order to share the port.
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close_socket(socket);
    return static_cast<NativeSocket>(-1);
  }
  return socket;
}

TEST(Sockets, NoOtherProgramCanShareAListeningPort) {
  start_sockets();
  const NativeSocket listener = bound_socket(0, true);
  ASSERT_NE(listener, static_cast<NativeSocket>(-1));
  ASSERT_EQ(::listen(listener, 4), 0);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const std::uint16_t port = ntohs(address.sin_port);

  EXPECT_EQ(bound_socket(port, false), static_cast<NativeSocket>(-1));
  close_socket(listener);
  // The studio started again takes its port back.
  const NativeSocket again = bound_socket(port, true);
  EXPECT_NE(again, static_cast<NativeSocket>(-1));
  close_socket(again);
}

TEST(Sockets, TellWhatThePeerHasNotTakenYet) {
  start_sockets();
  const NativeSocket listener = bound_socket(0, true);
  ASSERT_EQ(::listen(listener, 4), 0);
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  const NativeSocket peer = ::socket(AF_INET, SOCK_STREAM, 0);
  // The system completes the connection from the listen queue, so one thread can connect first and
  // accept afterwards.
  ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const NativeSocket sender = ::accept(listener, nullptr, nullptr);
  const auto native = [](NativeSocket socket) { return static_cast<std::intptr_t>(socket); };
  const std::optional<std::size_t> before = socket_unacknowledged_bytes(native(sender));
  if (!before) {
    for (const NativeSocket socket : {sender, peer, listener}) close_socket(socket);
    GTEST_SKIP() << "this system does not tell";
  }
  EXPECT_EQ(before, 0U);

  // The peer reads nothing until the system takes no more.
  stop_blocking(sender);
  const std::string block(64 << 10, 'x');
  std::size_t written = 0;
  // Bounded at 10000 blocks of 65536 bytes, about 655 MB, in case the system keeps taking data. A
  // send may be partial, so the returned counts are added up.
  for (int i = 0; i < 10000; ++i) {
    const auto sent = ::send(sender, block.data(), static_cast<int>(block.size()), 0);
    if (sent <= 0) break;
    written += static_cast<std::size_t>(sent);
  }
  const std::size_t held = socket_unacknowledged_bytes(native(sender)).value_or(0);
  EXPECT_GT(held, 0U);
  // The peer's system acknowledges what reaches its receive buffer even though the peer has read
  // none of it, so less is held than was written.
  EXPECT_LT(held, written);

  // Once the peer has read it all, the system holds nothing more for it.
  stop_blocking(peer);
  std::string into(64 << 10, '\0');
  std::size_t read = 0;
  // Both parts are needed: the last bytes can be read before their acknowledgement has come back
  // to the sender.
  const auto all_taken = [&] {
    return read == written && socket_unacknowledged_bytes(native(sender)) == 0U;
  };
  // A round that finds nothing to read sleeps at least 1 ms, so missing data ends in failed checks
  // after 5000 rounds and not in a hang.
  for (int i = 0; i < 5000 && !all_taken(); ++i) {
    const auto got = ::recv(peer, into.data(), static_cast<int>(into.size()), 0);
    if (got > 0)
      read += static_cast<std::size_t>(got);
    else
      sleep_precisely(1ms);
  }
  EXPECT_EQ(read, written);
  EXPECT_EQ(socket_unacknowledged_bytes(native(sender)), 0U);
  for (const NativeSocket socket : {sender, peer, listener}) close_socket(socket);
}

class Autostart : public TempFolderTest {};

TEST_F(Autostart, IsSwitchedOnAndOff) {
#ifndef _WIN32
  // The user's own desktop settings stay as they are.
  ::setenv("XDG_CONFIG_HOME", to_text(folder_).c_str(), 1);
#endif
  // Switching off first gives a known start whatever was set before, and the last call shows that
  // switching off twice still succeeds.
  EXPECT_TRUE(set_autostart(false));
  EXPECT_FALSE(autostart_enabled());
  EXPECT_TRUE(set_autostart(true));
  EXPECT_TRUE(autostart_enabled());
  EXPECT_TRUE(set_autostart(false));
  EXPECT_FALSE(autostart_enabled());
  EXPECT_TRUE(set_autostart(false));
}

}  // namespace
}  // namespace solvane
