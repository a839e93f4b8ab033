/*
 * Checks the rules a station window follows: which studio address it uses, which page it opens
 * first and how it answers messages from its pages. The first tests call plain functions on text
 * and arguments. The handler tests give a StationHandler a FakeStationHost, send it page messages
 * and window events, and read from the fake's lists what it asked for. The order of messages
 * matters, because the handler remembers its address, its open windows and the pages it is waiting
 * for.
 */
#include "station_rules.h"

#include <gmock/gmock.h>

#include "base/json.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr StationWindowId kMain = 1;
// The fake host records this same address for its own connect page, so tests can compare both with
// one constant.
constexpr std::string_view kConnect = "solvane://connect/";

TEST(StudioAddress, IsNormalisedToHostAndPort) {
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"studio", "studio:8800"},
      {"10.0.0.5:9000", "10.0.0.5:9000"},
      {"  http://10.0.0.5/// ", "10.0.0.5:8800"},
      {"http://http://studio", "studio:8800"},
      {"HTTPS://studio.local:8801/pair", "studio.local:8801"},
      {"https://HTTP://studio", "studio:8800"},
      {"studio:8800/pair?app=1", "studio:8800"},
      {"stu dio_é[1]", "studio1:8800"},
      {"///", ""},
      {"  ", ""},
      {"ÉÉ", ""},
  };
  for (const auto& [typed, address] : kCases)
    EXPECT_EQ(normalize_studio_address(typed), address) << typed;
}

// The path is joined to the studio's address as it stands. Dots, percent signs, fragments, spaces
// and letters outside ASCII are therefore refused, not escaped.
TEST(StationPath, AllowsOnlyPlainPathsAndQueries) {
  EXPECT_FALSE(station_path_is_bad("/presenter?view=a&b=c"));
  EXPECT_FALSE(station_path_is_bad("/my-page_2"));
  for (const std::string_view bad : {"/a.b", "/a%2e", "/a#b", "/a b", "/é"}) {
    EXPECT_TRUE(station_path_is_bad(bad)) << bad;
  }
}

// Names are matched in exact case. A missing value, "Producer" or an unknown mode gives the
// scheduler, and of two known modes the first counts. Other arguments in between are passed over.
TEST(StationRole, TheFirstKnownModeWins) {
  const std::pair<std::vector<std::string>, std::string_view> kCases[] = {
      {{}, "scheduler"},
      {{"--mode"}, "scheduler"},
      {{"--mode", "Producer"}, "scheduler"},
      {{"--mode", "studio"}, "scheduler"},
      {{"--mode", "dj", "--mode", "traffic"}, "dj"},
      {{"--then-pair", "--mode", "traffic"}, "traffic"},
  };
  for (const auto& [arguments, role] : kCases) EXPECT_EQ(station_role(arguments).name, role);
  // The scheduler's folder has no prefix, while the dj's is "station-dj". These names must stay
  // stable, or a station would no longer find what it stored.
  EXPECT_EQ(station_folder_name(station_role({})), "scheduler");
  EXPECT_EQ(station_folder_name(station_role({"--mode", "dj"})), "station-dj");
  EXPECT_EQ(station_title(station_role({"--mode", "traffic"})),
            "Kestrava Solvane \u2014 Commercials");
}

TEST(StationStartUp, ReadsItsAddressAndWritesItsScript) {
  EXPECT_EQ(read_studio_address(R"({"server":"studio:8800"})"), "studio:8800");
  // Broken JSON, an array, an absent key and a value that is not text all give the same answer
  // instead of an error, so a damaged file does not stop the start.
  for (const std::string_view unusable :
       {"", "{}", R"({"server":""})", R"({"server":7})", "[1]", "x"}) {
    EXPECT_EQ(read_studio_address(unusable), "") << unusable;
  }
  EXPECT_EQ(studio_address_json("studio:8800"), R"({"server":"studio:8800"})");
  // The quote in the language value is escaped. Unescaped, it would end the string literal early
  // and break the whole script.
  EXPECT_EQ(station_init_script("d\"e", "dj"),
            R"(window.__desktop = true; window.__remoteApp = true; window.__lang = "d\"e"; )"
            R"(window.__stationMode = "dj";)");
}

// The address decides first: without one the connect page opens even when --then-pair is given.
// With one, --then-pair leads to the pairing page, and otherwise the role's own page opens.
TEST(StationStartUp, ChoosesTheFirstPage) {
  StationStart start{.role = station_role({"--mode", "producer"}),
                     .connect_page_url = std::string(kConnect)};
  EXPECT_EQ(station_first_page(start), kConnect);
  start.arguments = {"--then-pair"};
  EXPECT_EQ(station_first_page(start), kConnect);
  start.address = "studio:8800";
  EXPECT_EQ(station_first_page(start), "http://studio:8800/pair?app=1");
  start.arguments = {};
  EXPECT_EQ(station_first_page(start), "http://studio:8800/producer");
}

// Carries out nothing and only records each call. Moves of the main window and returns to the
// connect page share one list, which keeps their order; moves of a window given by id go to a list
// of their own.
struct FakeStationHost final : StationHost {
  void navigate_main(const std::string& url) override { navigated.push_back(url); }
  void navigate(StationWindowId window, const std::string& url) override {
    shown.emplace_back(window, url);
  }
  void show_connect_page() override { navigated.emplace_back(kConnect); }
  std::optional<StationWindowId> open_window(const std::string& url) override {
    opened.push_back(url);
    return next++;
  }
  void close_window(StationWindowId window) override { closed.push_back(window); }
  void toggle_fullscreen(StationWindowId window) override { fullscreen.push_back(window); }
  void save_server_file(const std::string& content) override { saved.push_back(content); }
  void restart(const std::vector<std::string>& arguments) override {
    restarts.push_back(arguments);
  }
  void quit() override { ++quits; }

  std::vector<std::string> navigated, opened, saved;
  std::vector<std::pair<StationWindowId, std::string>> shown;
  std::vector<StationWindowId> closed, fullscreen;
  std::vector<std::vector<std::string>> restarts;
  // The first window opened gets id 5, the next 6. It starts away from kMain so that the two
  // cannot be confused, and the tests use 99 for a window that was never opened.
  StationWindowId next = 5;
  int quits = 0;
};

// Builds the state of a station after start-up. Only dj and producer with an address get a secure
// origin, which is what makes a later change of studio need a restart.
StationStart start_for(std::string_view role, std::string address = {}) {
  std::vector<std::string> arguments{"--mode", std::string(role)};
  StationStart start{.role = station_role(arguments),
                     .arguments = arguments,
                     .address = address,
                     .connect_page_url = std::string(kConnect)};
  // The address is still needed here, which is why it is copied and not moved above.
  if (!address.empty() && (role == "dj" || role == "producer")) start.secure_origin = address;
  return start;
}

TEST(StationHandler, ConnectRestartsOnlyForANewSecureOrigin) {
  FakeStationHost host;
  StationHandler dj(host, kMain, start_for("dj", "studio:8800"));
  dj.on_page_message(kMain, R"({"cmd":"connect","server":"http://studio/"})");
  EXPECT_THAT(host.navigated, ElementsAre("http://studio:8800/pair?app=1"));
  EXPECT_THAT(host.restarts, IsEmpty());
  dj.on_page_message(kMain, R"({"cmd":"connect","server":"other:9000"})");
  EXPECT_THAT(host.saved, ElementsAre(R"({"server":"studio:8800"})", R"({"server":"other:9000"})"));
  // The new origin differs from the one set at start. The restart repeats the arguments and adds
  // --then-pair, so that the next run opens the pairing page of the address just saved.
  EXPECT_THAT(host.restarts, ElementsAre(ElementsAre("--mode", "dj", "--then-pair")));

  FakeStationHost presenter_host;
  StationHandler presenter(presenter_host, kMain, start_for("presenter"));
  presenter.on_page_message(kMain, R"({"cmd":"connect","server":" other "})");
  EXPECT_THAT(presenter_host.navigated, ElementsAre("http://other:8800/pair?app=1"));
  // A connect without a usable server does nothing at all: the saved file still has its single
  // entry from the message before.
  presenter.on_page_message(kMain, R"({"cmd":"connect","server":"///"})");
  presenter.on_page_message(kMain, R"({"cmd":"connect"})");
  EXPECT_EQ(presenter_host.saved.size(), 1U);
  EXPECT_THAT(presenter_host.restarts, IsEmpty());
}

// The comparison is with the origin set at start, not with the current address, which disconnect
// has cleared. Going back to the same studio therefore needs no restart.
TEST(StationHandler, DisconnectThenConnectToTheStartOriginNeedsNoRestart) {
  FakeStationHost host;
  StationHandler dj(host, kMain, start_for("dj", "studio:8800"));
  dj.on_page_message(kMain, R"({"cmd":"disconnect"})");
  EXPECT_THAT(host.saved, ElementsAre("{}"));
  EXPECT_EQ(dj.address(), "");
  // With no address there is nothing to join the path to, so the message is ignored.
  dj.on_page_message(kMain, R"({"cmd":"openWindow","path":"/dj"})");
  EXPECT_THAT(host.opened, IsEmpty());
  dj.on_page_message(kMain, R"({"cmd":"connect","server":"studio"})");
  EXPECT_THAT(host.navigated, ElementsAre(std::string(kConnect), "http://studio:8800/pair?app=1"));
  EXPECT_THAT(host.restarts, IsEmpty());
}

TEST(StationHandler, OpensFurtherWindowsOnCheckedPaths) {
  FakeStationHost host;
  StationHandler handler(host, kMain, start_for("presenter", "studio:8800"));
  // The longest path accepted has 119 characters, the slash included. One more letter and no
  // window opens for it.
  const std::string longest = "/" + std::string(118, 'a');
  for (const std::string& message : std::vector<std::string>{
           R"({"cmd":"openWindow","path":"/presenter?a=b&c=d"})", R"({"cmd":"openWindow"})",
           R"({"cmd":"openWindow","path":""})", R"({"cmd":"openWindow","path":"/a.b"})",
           R"({"cmd":"openWindow","path":"x"})",
           json_dump(Json{{"cmd", "openWindow"}, {"path", longest}}),
           json_dump(Json{{"cmd", "openWindow"}, {"path", longest + "a"}})}) {
    handler.on_page_message(kMain, message);
  }
  EXPECT_THAT(host.opened, ElementsAre("http://studio:8800/presenter?a=b&c=d",
                                       "http://studio:8800/", "http://studio:8800" + longest));
  // Window 5 is the first one opened above, so its message counts; 99 is unknown and is ignored.
  handler.on_page_message(5, R"({"cmd":"fullscreen"})");
  handler.on_page_message(99, R"({"cmd":"fullscreen"})");
  EXPECT_THAT(host.fullscreen, ElementsAre(5));
  // Closing a further window closes just that one, while closing the main window ends the program.
  handler.on_close_requested(5);
  EXPECT_THAT(host.closed, ElementsAre(5));
  EXPECT_EQ(host.quits, 0);
  handler.on_close_requested(kMain);
  EXPECT_EQ(host.quits, 1);
}

// A studio is accepted only once the handler has connected to it, and then the whole origin must
// match. "studio:8800.evil" and "studio:88001" both begin with the right text, so a plain prefix
// test would let them through; the scheme must be the same as well.
TEST(StationHandler, TrustsOnlyItsOwnPageAndTheStudiosItOpened) {
  FakeStationHost host;
  StationHandler handler(host, kMain, start_for("rundown"));
  EXPECT_TRUE(handler.trusts("solvane://connect/"));
  EXPECT_FALSE(handler.trusts("http://evil:8800/pair?app=1"));
  handler.on_page_message(kMain, R"({"cmd":"connect","server":"studio"})");
  EXPECT_TRUE(handler.trusts("http://studio:8800/dj"));
  EXPECT_FALSE(handler.trusts("http://studio:8800.evil/dj"));
  EXPECT_FALSE(handler.trusts("http://studio:88001/dj"));
  EXPECT_FALSE(handler.trusts("https://studio:8800/dj"));
}

TEST(StationHandler, AnUnreachableStudioIsWaitedForOnTheConnectPage) {
  using Shown = std::pair<StationWindowId, std::string>;
  FakeStationHost host;
  StationHandler handler(host, kMain, start_for("presenter", "gone:8800"));
  // Window 5 is not open yet, and the next failure is at an address that is not this station's
  // studio. Neither may put up the waiting page.
  handler.on_unreachable(5, "http://gone:8800/presenter");
  handler.on_unreachable(kMain, "http://elsewhere:8800/");
  EXPECT_THAT(host.shown, IsEmpty());

  // Each failure waits longer, as a page waits for its socket, up to 8 s.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Each wait is 1.6 times the last, cut to whole milliseconds at every step: 500, 800, 1280,
    // 2048, 3276, 5241. The next would be 8385 and is held at 8000.
    handler.on_unreachable(kMain, "http://gone:8800/presenter");
    // Reports that the waiting page itself has loaded. That must not count as reaching the studio,
    // or each wait would start again at 500 ms.
    handler.on_loaded(kMain, host.shown.back().second);
    handler.on_page_message(kMain, R"({"cmd":"retry"})");
  }
  const auto waiting = [](int after_ms) {
    return Shown{kMain, fmt::format("{}?waiting=gone:8800&after={}", kConnect, after_ms)};
  };
  const Shown again{kMain, "http://gone:8800/presenter"};
  EXPECT_THAT(host.shown,
              ElementsAre(waiting(500), again, waiting(800), again, waiting(1280), again,
                          waiting(2048), again, waiting(3276), again, waiting(5241), again,
                          waiting(8000), again, waiting(8000), again));
  // Waiting leaves the stored address alone, so the station still belongs to the same studio when
  // it comes back.
  EXPECT_THAT(host.navigated, IsEmpty());
  EXPECT_THAT(host.saved, IsEmpty());

  // Once the studio's page shows, the next wait is short again; a further window waits too.
  handler.on_loaded(kMain, "http://gone:8800/presenter");
  // This opens window 5, whose failures were ignored at the top of the test and now count.
  handler.on_page_message(kMain, R"({"cmd":"openWindow","path":"/presenter?view=carts"})");
  host.shown.clear();
  handler.on_unreachable(kMain, "http://gone:8800/presenter");
  // Each window has its own delay and its own page to return to: this one also starts at 500 ms,
  // and its retry goes back to the address with the query.
  handler.on_unreachable(5, "http://gone:8800/presenter?view=carts");
  handler.on_page_message(5, R"({"cmd":"retry"})");
  EXPECT_THAT(host.shown, ElementsAre(waiting(500), Shown{5, waiting(500).second},
                                      Shown{5, "http://gone:8800/presenter?view=carts"}));

  // Another studio chosen meanwhile is not left for the one that was away.
  handler.on_page_message(kMain, R"({"cmd":"connect","server":"other"})");
  host.shown.clear();
  // The main window was still waiting for the first studio, since its last failure had no retry.
  // Connecting has to drop that pending return, or this message would bring the old page back.
  handler.on_page_message(kMain, R"({"cmd":"retry"})");
  handler.on_page_message(99, R"({"cmd":"retry"})");
  EXPECT_THAT(host.shown, IsEmpty());
}

}  // namespace
}  // namespace solvane
