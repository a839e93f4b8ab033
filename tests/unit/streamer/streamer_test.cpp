/*
 * Runs outputs through their life with a scripted child process in place of FFmpeg: start, stop,
 * retry, failure and shutdown. The streamer works in the background, so tests poll with eventually
 * until a status or request appears, and those that leave a child running end with stop_and_wait.
 * TitleServer stands in for an Icecast server, to show which song titles are sent and when. The
 * last test reads the text files written for the video cards.
 */
#include "streamer/streamer.h"

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "base/text.h"
#include "platform/process.h"
#include "streamer/titles.h"
#include "streamer_fixture.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

/// Takes title requests on a loopback port as an Icecast server does, and keeps each request line.
class TitleServer {
 public:
  // The address leaves its port at 0, so the system picks a free one and getsockname reads it
  // back. Listening begins before the thread starts, so a client may connect as soon as the
  // constructor returns.
  TitleServer() {
    sockaddr_in address{.sin_family = AF_INET};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    thread_ = std::jthread([this](const std::stop_token& stop) { serve(stop); });
  }
  TitleServer(const TitleServer&) = delete;
  TitleServer& operator=(const TitleServer&) = delete;
  // The thread is joined before the socket is closed; otherwise it could poll a descriptor that is
  // already closed or has been reused.
  ~TitleServer() {
    thread_.request_stop();
    thread_.join();
    ::close(listener_);
  }

  std::vector<std::string> requests() const { return requests_.copy(); }

  std::uint16_t port = 0;

 private:
  // Polling in steps of 20 ms lets the loop notice a stop request without a connection. The
  // receive timeout of 10 s keeps a client that sends nothing from blocking the join for ever.
  void serve(const std::stop_token& stop) {
    constexpr int kPollMs = 20;
    constexpr timeval kPatience{.tv_sec = 10, .tv_usec = 0};
    while (!stop.stop_requested()) {
      pollfd waiting{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&waiting, 1, kPollMs) != 1) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kPatience, sizeof kPatience);
      std::string request;
      std::array<char, 512> buffer{};
      // A request may arrive in several pieces, so reading goes on until the blank line that ends
      // the headers. A closed connection, an error or the timeout ends it early.
      while (!contains(request, "\r\n\r\n")) {
        const auto got = ::recv(client, buffer.data(), buffer.size(), 0);
        if (got <= 0) break;
        request.append(buffer.data(), static_cast<std::size_t>(got));
      }
      constexpr std::string_view kAnswer = "HTTP/1.0 200 OK\r\n\r\n";
      ::send(client, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
      ::close(client);
      // The line is kept only after the answer has been sent and the connection closed, so the
      // count a test sees covers finished exchanges.
      requests_.lock()->push_back(request.substr(0, request.find("\r\n")));
    }
  }

  int listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Guarded<std::vector<std::string>> requests_;
  std::jthread thread_;
};

// Only s1 is both enabled and startable. s2 and r1 are switched off, and the last record has no
// id, which gives the tests one start that must fail.
struct Outputs : StreamerTest {
  Outputs() {
    store_outputs(json_literal(R"([
      {"id": "s1", "name": "Stream", "type": "udp", "host": "127.0.0.1", "port": 9},
      {"id": "s2", "name": "Off", "type": "udp", "host": "127.0.0.1", "enabled": false},
      {"id": "r1", "name": "Logger", "type": "record", "enabled": false},
      {"name": "No id", "type": "udp"}])"));
  }
  // The returned pointer shares ownership, so a test can still examine a state after a new start
  // has replaced it in the map. The result is null for an output that was never started, so status
  // may be called only for one that was.
  std::shared_ptr<OutputState> entry(std::string_view id) {
    const auto running = streamer->running.lock();
    const auto found = running->find(id);
    return found == running->end() ? nullptr : found->second;
  }
  OutputStatus status(std::string_view id) { return entry(id)->figures.lock()->status; }
  void stop_and_wait() { outputs_shutdown(*streamer, 5s); }
};

TEST_F(Outputs, StartingARunningOutputStartsNoSecondChild) {
  const auto started = output_start(streamer, "s1");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["id"], "s1");
  EXPECT_EQ((*started)["want"], true);
  const auto first = entry("s1");
  ASSERT_TRUE(eventually([&] { return status("s1") == OutputStatus::live; }));
  EXPECT_EQ((*output_start(streamer, "s1"))["state"], "live");
  // The same pointer means that the second start left the running state alone, and the log with a
  // single "starting" confirms it.
  EXPECT_EQ(entry("s1"), first);
  EXPECT_THAT(stream_log(), ElementsAre("Stream: starting", "Stream: live"));
  EXPECT_GT(changes, 0);
  stop_and_wait();
}

TEST_F(Outputs, AStoppedOutputStaysListedAndANewStartReplacesIt) {
  ASSERT_TRUE(output_start(streamer, "s1"));
  const auto first = entry("s1");
  output_stop(*streamer, "s1");
  // The wish to run is withdrawn at once, while the child ends some time later; hence the wait
  // before the state is read as idle.
  EXPECT_FALSE(first->want);
  ASSERT_TRUE(child_wait_ended(*first, 10s));
  EXPECT_EQ(outputs_status_list(*streamer)["s1"]["state"], "idle");
  EXPECT_FALSE(outputs_on_air(*streamer));
  ASSERT_TRUE(output_start(streamer, "s1"));
  // A start after a stop builds a new state instead of reviving the old one, so the retry count
  // begins at 0 again.
  EXPECT_NE(entry("s1"), first);
  EXPECT_EQ(entry("s1")->figures.lock()->retries, 0);
  EXPECT_TRUE(outputs_on_air(*streamer));
  stop_and_wait();
  EXPECT_THAT(stream_log(), testing::Contains("Stream: stopped"));
}

TEST_F(Outputs, StartAllPicksStreamsOrRecordings) {
  // The flag chooses the kind: false for streams, true for recordings. s2 is skipped as disabled,
  // and the record without an id yields an error element instead of ending the whole call.
  const Json::array_t streams = outputs_start_all(streamer, false);
  ASSERT_EQ(streams.size(), 2);
  EXPECT_EQ(streams[0]["id"], "s1");
  EXPECT_EQ(streams[1], (Json{{"id", ""}, {"error", "Unknown output"}}));
  const Json::array_t recordings = outputs_start_all(streamer, true);
  ASSERT_EQ(recordings.size(), 1);
  // r1 is started although its record says enabled is false, so that switch holds back streams but
  // not recordings.
  EXPECT_EQ(recordings[0]["id"], "r1");
  // Its builder fails: there is no folder to record to.
  ASSERT_TRUE(eventually([&] { return status("r1") == OutputStatus::error; }));
  EXPECT_EQ(entry("r1")->figures.lock()->last_error, "Choose a recording folder");
  EXPECT_FALSE(entry("r1")->want);
  EXPECT_EQ(entry("s2"), nullptr);

  outputs_stop_all(*streamer, false);
  EXPECT_FALSE(entry("s1")->want);
  stop_and_wait();
}

TEST_F(Outputs, StopAllEndsAChildWhoseOutputTheDocumentNoLongerLists) {
  ASSERT_TRUE(output_start(streamer, "s1"));
  store_outputs(Json::array());
  // Stopping recordings leaves s1 alone although its record is gone. Its kind therefore has to
  // come from the running state, since the document is empty by now.
  outputs_stop_all(*streamer, true);
  EXPECT_TRUE(entry("s1")->want);
  outputs_stop_all(*streamer, false);
  EXPECT_FALSE(entry("s1")->want);
  EXPECT_TRUE(child_wait_ended(*entry("s1"), 10s));
}

TEST_F(Outputs, WithoutFfmpegEveryStartSaysSo) {
  *streamer->ffmpeg.lock() = std::nullopt;
  EXPECT_EQ(output_start(streamer, "s1").error(), kNoFfmpeg);
  // The id is looked up before FFmpeg is, so an unknown output gets its own message even when both
  // are missing.
  EXPECT_EQ(output_start(streamer, "nope").error(), "Unknown output");
  for (const Json& element : outputs_start_all(streamer, false)) {
    EXPECT_TRUE(element.contains("error")) << element;
  }
  EXPECT_TRUE(streamer->running.lock()->empty());
  output_stop(*streamer, "s1");
  EXPECT_THAT(stream_log(), IsEmpty());
}

TEST_F(Outputs, ARemovedOutputFailsItsNextAttempt) {
  ASSERT_TRUE(output_start(streamer, "s1"));
  ASSERT_TRUE(eventually([&] { return status("s1") == OutputStatus::live; }));
  store_outputs(Json::array());
  // The child ends as FFmpeg would when its peer goes; the next build finds nothing.
  entry("s1")->slot.lock()->process->kill();
  // Each attempt reads the document afresh. A missing record ends the retries with an error
  // instead of restarting the child with old settings.
  ASSERT_TRUE(eventually([&] { return status("s1") == OutputStatus::error; }));
  EXPECT_EQ(entry("s1")->figures.lock()->last_error, "Output was removed");
  stop_and_wait();
}

TEST(IcecastTitles, TheRequestSetsTheSongOfTheMount) {
  // The "&" in the song must become %26, or the server would take the rest as another parameter.
  // The password contains a colon, which is allowed because Basic authentication splits user and
  // password at the first one.
  const IcecastTitle title{.host = "ice.example",
                           .port = 8000,
                           .mount = "/live",
                           .user = "source",
                           .password = "p:w",
                           .song = "A & B - T"};
  EXPECT_EQ(icecast_metadata_request(title),
            "GET /admin/metadata?mount=%2Flive&mode=updinfo&song=A%20%26%20B%20-%20T&charset=UTF-8 "
            "HTTP/1.0\r\nHost: ice.example\r\nAuthorization: Basic c291cmNlOnA6dw==\r\n"
            "User-Agent: KestravaSolvane/2.0\r\n\r\n");
  EXPECT_EQ(song_text({"Title", "", "", ""}), "Title");
  EXPECT_EQ(song_text({"", "Artist", "", ""}), "Artist");
  // The separator appears only when both parts are present, so a lone title or artist gets no
  // stray dash.
  EXPECT_EQ(song_text({"Title", "Artist", "", ""}), "Artist - Title");
  EXPECT_EQ(song_text({}), "");
}

TEST_F(Outputs, AnIcecastOutputIsToldTheSongOnAirEachTimeItGoesLive) {
  const TitleServer server;
  const Json ice{{"id", "ice"},         {"name", "Ice"},       {"type", "icecast"},
                 {"host", "127.0.0.1"}, {"port", server.port}, {"mount", "/live"}};
  store_outputs(Json::array({ice}));
  // On air before the output starts: no server is told yet.
  outputs_push_metadata(*streamer, {"Song", "Band", "", ""});
  ASSERT_TRUE(output_start(streamer, "ice"));
  // The title was pushed before the start, so this request shows that the streamer remembers the
  // song and sends it on going live.
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 1; }));
  EXPECT_THAT(server.requests()[0], HasSubstr("?mount=%2Flive&mode=updinfo&song=Band%20-%20Song&"));
  // The child ends as FFmpeg does when the server drops it; its next attempt is told again.
  entry("ice")->slot.lock()->process->kill();
  ASSERT_TRUE(eventually([&] { return server.requests().size() == 2; }));
  EXPECT_EQ(server.requests()[1], server.requests()[0]);
  stop_and_wait();
}

TEST_F(Outputs, TitlesRewriteTheVideoCardsOfEveryRtmpOutput) {
  store_outputs(json_literal(R"([{"id": "card1", "type": "rtmp"}, {"id": "u1", "type": "udp"}])"));
  outputs_push_metadata(*streamer, {"Song", "Band", "", "C1"});
  // The suffixes t, a and s hold title, artist and show. The files are written although card1 was
  // never started, and the show line reads "ON AIR" until a show is pushed.
  EXPECT_EQ(read_file(temp / "np_card1_t.txt").value_or(""), "Song");
  EXPECT_EQ(read_file(temp / "np_card1_a.txt").value_or(""), "Band");
  EXPECT_EQ(read_file(temp / "np_card1_s.txt").value_or(""), "ON AIR");
  EXPECT_FALSE(path_exists(temp / "np_u1_t.txt"));
  outputs_push_show(*streamer, "Breakfast");
  EXPECT_EQ(read_file(temp / "np_card1_s.txt").value_or(""), "Breakfast");
  // Pushing a show rewrites the card but keeps the song already on it.
  EXPECT_EQ(read_file(temp / "np_card1_t.txt").value_or(""), "Song");
  EXPECT_EQ(streamer->overlay.lock()->code, "C1");
}

}  // namespace
}  // namespace solvane
