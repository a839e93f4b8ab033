/*
 * Drives ShellHandler with messages as a page would send them and checks what it asks of its host.
 * FakeHost records every window, dialog and link request, and returns answers that the test sets
 * beforehand. Replies travel back as scripts evaluated in the window that sent the message.
 * ManualClock lets the close tests pass the time limit for a hung page without waiting.
 */
#include "shell/shell_handler.h"

#include <gmock/gmock.h>

#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr WindowId kMain = 1;
constexpr WindowId kPresenter = 2;
// The && chain makes the script do nothing on a page that has not yet set up its side, instead of
// raising an error there.
const std::string kCloseRequest =
    "window.__shell && window.__shell.closeRequest && window.__shell.closeRequest()";

// Both arguments are JSON text placed straight into the script, so a string needs its own quotes:
// the id a is passed as "\"a\"".
std::string reply(std::string_view id, std::string_view value) {
  return fmt::format("window.__shell && window.__shell.reply({}, {})", id, value);
}

/// Records what the handler asks of the windows and the computer.
struct FakeHost final : ShellHost {
  void evaluate(WindowId window, const std::string& script) override {
    scripts.emplace_back(window, script);
  }
  std::optional<WindowId> open_window(const std::string& path) override {
    opened.push_back(path);
    // Ids count up from 10, clear of the two fixed windows, so next_window - 1 is the window
    // opened last.
    return next_window++;
  }
  void close_window(WindowId window) override { closed.push_back(window); }
  void toggle_fullscreen(WindowId window) override { fullscreen.push_back(window); }
  std::optional<std::vector<std::string>> open_files(const std::string& title,
                                                     const std::optional<FileFilter>& filter,
                                                     bool several) override {
    dialogs.push_back(fmt::format("{}|{}|{}", title, filter ? filter->name : "", several));
    // One setting serves all dialogs: nullopt means that the user cancelled, and the dialogs for a
    // single path take the first entry. A list that is set must therefore not be empty.
    return chosen;
  }
  std::optional<std::string> save_file(const std::string& default_name) override {
    dialogs.push_back("save|" + default_name);
    return chosen ? std::optional(chosen->front()) : std::nullopt;
  }
  std::optional<std::string> pick_folder(const std::string& title) override {
    dialogs.push_back("folder|" + title);
    return chosen ? std::optional(chosen->front()) : std::nullopt;
  }
  bool ask_warning(const std::string& title, const std::string& text) override {
    warnings.push_back(title + "|" + text);
    return answer_yes;
  }
  void open_externally(const std::string& target) override { externals.push_back(target); }
  bool autostart_enabled() override { return autostart; }
  bool set_autostart(bool on) override {
    autostart = on;
    return true;
  }
  Json outputs_status() override { return outputs; }
  void shut_down_studio() override { ++shutdowns; }
  void end_event_loop(int exit_code) override { exit_codes.push_back(exit_code); }

  std::vector<std::pair<WindowId, std::string>> scripts;
  std::vector<std::string> opened, dialogs, warnings, externals;
  std::vector<WindowId> closed, fullscreen;
  std::vector<int> exit_codes;
  std::optional<std::vector<std::string>> chosen;
  WindowId next_window = 10;
  bool autostart = false;
  bool answer_yes = false;
  Json outputs = Json::object();
  int shutdowns = 0;
};

struct ShellHandlerTest : testing::Test {
  // The main window is known from the constructor, but further windows must be added before their
  // messages are answered.
  ShellHandlerTest() { handler.add_window(kPresenter); }

  /// The script the window got for the message.
  std::string answer(WindowId window, const std::string& message) {
    // Earlier scripts are wiped first, so an empty result means that this message got no script at
    // all. A test that counts scripts over several messages must call the handler directly.
    host.scripts.clear();
    handler.on_page_message(window, message);
    return host.scripts.empty() ? "" : host.scripts.back().second;
  }

  // The host and the clock must be declared before the handler, whose initialiser uses both.
  FakeHost host;
  ManualClock clock;
  ShellHandler handler{host, kMain, "/data/backups", clock};
};

TEST_F(ShellHandlerTest, AnswersEveryMessageInItsWindowWithItsId) {
  // The id comes back as the JSON it arrived as, even an array, and as null when the message
  // cannot be parsed. The last row shows that exitApp is refused outside the main window.
  const std::pair<std::string, std::string> kCases[] = {
      {"not json", reply("null", "null")},
      {R"({"id":7,"cmd":"noSuchCommand"})", reply("7", "null")},
      {R"({"id":7,"cmd":3})", reply("7", "null")},
      {R"({"id":"a","cmd":"closeAck"})", reply("\"a\"", "true")},
      {R"({"id":[1,{"x":2}],"cmd":"getAutostart"})", reply("[1,{\"x\":2}]", "false")},
      {R"({"id":3,"cmd":"exitApp"})", reply("3", "false")},
  };
  for (const auto& [message, script] : kCases) {
    EXPECT_EQ(answer(kPresenter, message), script) << message;
    EXPECT_EQ(host.scripts.back().first, kPresenter);
  }
  // This text is not JSON either, but unlike "not json" above it is recognised and gets no reply.
  EXPECT_EQ(answer(kPresenter, "solvane:files"), "");
  EXPECT_EQ(host.shutdowns, 0);
}

TEST_F(ShellHandlerTest, ExitFromTheMainWindowStopsTheStudioWithoutAnAnswer) {
  EXPECT_EQ(answer(kMain, R"({"id":1,"cmd":"exitApp"})"), "");
  EXPECT_EQ(host.shutdowns, 1);
  // Ending the studio closes every known window, not just the one that asked, and the event loop
  // ends with code 0.
  EXPECT_THAT(host.closed, testing::UnorderedElementsAre(kMain, kPresenter));
  EXPECT_THAT(host.exit_codes, ElementsAre(0));
}

TEST_F(ShellHandlerTest, OpensOnlyLoopbackAndSecureLinks) {
  const std::pair<std::string_view, bool> kCases[] = {
      {"http://127.0.0.1:8800/api/asrun.csv", true},
      {"http://localhost:9000/x", true},
      {"https://example.org/", true},
      {"http://127.0.0.1/", false},
      {"HTTPS://example.org/", false},
      {"file:///etc/passwd", false},
      {"http://example.org/", false},
      {"http://localhost/", false},
  };
  for (const auto& [url, opens] : kCases) {
    host.externals.clear();
    // The reply is true whether or not the link was opened, so the page cannot tell a refusal;
    // only the host's record shows it.
    EXPECT_EQ(answer(kMain, json_dump(Json{{"id", 1}, {"cmd", "openUrl"}, {"url", url}})),
              reply("1", "true"));
    EXPECT_EQ(host.externals.size(), opens ? 1U : 0U) << url;
  }
  answer(kMain, R"({"cmd":"openBackupFolder"})");
  EXPECT_EQ(host.externals.back(), "/data/backups");
}

TEST_F(ShellHandlerTest, OpensFurtherWindowsOnlyOnShortAbsolutePaths) {
  const std::string longest(119, 'a');
  // The longest path allowed has 119 characters: a slash and 118 letters pass, while a slash and
  // 119 letters make 120 and are refused. A missing path or one that is not a string becomes
  // "/studio", but an empty string is kept and then refused.
  const std::pair<Json, std::vector<std::string>> kCases[] = {
      {Json{{"cmd", "openWindow"}, {"path", ""}}, {}},
      {Json{{"cmd", "openWindow"}, {"path", "studio"}}, {}},
      {Json{{"cmd", "openWindow"}, {"path", "/" + std::string(119, 'a')}}, {}},
      {Json{{"cmd", "openWindow"}, {"path", "/" + std::string(118, 'a')}},
       {"/" + std::string(118, 'a')}},
      {Json{{"cmd", "openWindow"}, {"path", 5}}, {"/studio"}},
      {Json{{"cmd", "openWindow"}}, {"/studio"}},
      {Json{{"cmd", "openPresenter"}}, {"/presenter"}},
  };
  for (const auto& [message, opened] : kCases) {
    host.opened.clear();
    EXPECT_EQ(answer(kMain, json_dump(message)), reply("null", "true"));
    EXPECT_EQ(host.opened, opened) << json_dump(message);
  }
  // A window it opened answers like any other, and goes alone when closed.
  EXPECT_EQ(answer(host.next_window - 1, R"({"cmd":"fullscreen"})"), reply("null", "true"));
  EXPECT_THAT(host.fullscreen, ElementsAre(host.next_window - 1));
  handler.on_close_requested(host.next_window - 1);
  EXPECT_THAT(host.closed, ElementsAre(host.next_window - 1));
  // A closed window is forgotten by the handler, so a late message from it gets no reply.
  EXPECT_EQ(answer(host.next_window - 1, R"({"cmd":"closeAck"})"), "");
}

TEST_F(ShellHandlerTest, DialogsAnswerTheChosenPathsOrNull) {
  EXPECT_EQ(answer(kMain, R"({"id":1,"cmd":"pickFiles"})"), reply("1", "null"));
  // The second path holds a backslash and a quote, both of which must be escaped for the reply to
  // remain a valid script.
  host.chosen = std::vector<std::string>{"/music/a b.mp3", "C:\\x\"y.wav"};
  EXPECT_EQ(answer(kMain, R"({"id":2,"cmd":"pickFiles"})"),
            reply("2", R"(["/music/a b.mp3","C:\\x\"y.wav"])"));
  EXPECT_EQ(answer(kMain, R"({"id":3,"cmd":"pickImage"})"), reply("3", R"("/music/a b.mp3")"));
  answer(kMain, R"({"cmd":"pickFfmpeg"})");
  answer(kMain, R"({"cmd":"pickPlaylist"})");
  answer(kMain, R"({"cmd":"pickFolder"})");
  // An empty title is passed on as it is; only a missing one becomes "Choose a folder". Likewise
  // the name 7 below is no string, so "export.txt" is offered.
  answer(kMain, R"({"cmd":"pickFolder","title":""})");
  answer(kMain, R"({"cmd":"saveFile","name":7})");
  EXPECT_THAT(host.dialogs, ElementsAre("|Audio|true", "|Audio|true", "|Images|false",
                                        "Locate ffmpeg||false", "|Playlists|false",
                                        "folder|Choose a folder", "folder|", "save|export.txt"));
}

TEST_F(ShellHandlerTest, WritesTextAfterKeepingTheOldFile) {
  const TempFolder folder;
  const fs::path report = folder.path() / "report.csv";
  host.chosen = std::vector<std::string>{to_text(report)};
  EXPECT_EQ(answer(kMain, R"({"id":1,"cmd":"writeText","text":"one"})"), reply("1", "true"));
  // The first write finds no old file, so there is nothing to keep. The second moves "one" into
  // the backup before "two" takes its place.
  EXPECT_FALSE(path_exists(folder.path() / "report.bak"));
  EXPECT_EQ(answer(kMain, R"({"id":2,"cmd":"writeText","text":"two"})"), reply("2", "true"));
  EXPECT_EQ(read_file(report).value(), "two");
  EXPECT_EQ(read_file(folder.path() / "report.bak").value(), "one");
  // A cancelled dialog and a failed write, here into a folder that does not exist, both answer
  // false, so the page cannot tell them apart.
  host.chosen.reset();
  EXPECT_EQ(answer(kMain, R"({"id":3,"cmd":"writeText","text":"three"})"), reply("3", "false"));
  host.chosen = std::vector<std::string>{to_text(folder.path() / "missing" / "x.txt")};
  EXPECT_EQ(answer(kMain, R"({"id":4,"cmd":"writeText"})"), reply("4", "false"));
}

TEST(BackupPath, ReplacesTheLastExtension) {
  // Only the last extension is replaced, so archive.tar.gz keeps its .tar. The leading dot of
  // .profile starts the name and not an extension, so .bak is added at the end.
  const std::pair<std::string_view, std::string_view> kCases[] = {
      {"/a/export.txt", "/a/export.bak"},
      {"/a/archive.tar.gz", "/a/archive.tar.bak"},
      {"/a/notes", "/a/notes.bak"},
      {"/a/.profile", "/a/.profile.bak"},
  };
  for (const auto& [path, backup] : kCases)
    EXPECT_EQ(to_text(backup_path_for(to_path(path))), backup);
}

TEST_F(ShellHandlerTest, DroppedPathsReachThePageEscaped) {
  handler.on_files_dropped(kPresenter, {"C:\\Music\\a.mp3", "say \"hi\".wav", "tab\there"});
  ASSERT_EQ(host.scripts.size(), 1U);
  // Without escaping, the script engine would read the backslashes in the first path as escape
  // sequences and change the path, and the quotes in the second would end the string early.
  EXPECT_EQ(
      host.scripts[0].second,
      R"(window.__shell && window.__shell.dropped(["C:\\Music\\a.mp3","say \"hi\".wav","tab\there"]))");
  // Window 99 was never added, so the drop is ignored.
  handler.on_files_dropped(99, {"/x"});
  EXPECT_EQ(host.scripts.size(), 1U);
}

TEST_F(ShellHandlerTest, TheMainWindowAsksThePageAndClosesAloneOnlyWhenItHangs) {
  handler.on_close_requested(kMain);
  clock.advance(5s);
  handler.on_close_requested(kMain);
  // A wait of exactly 5 s is still within the limit, so the second request asks the page again
  // instead of closing.
  EXPECT_EQ(std::ranges::count(host.scripts, std::pair(kMain, kCloseRequest)), 2);
  EXPECT_EQ(host.shutdowns, 0);

  // A page that answers keeps the decision.
  answer(kPresenter, R"({"cmd":"closeAck"})");
  clock.advance(10s);
  host.scripts.clear();
  handler.on_close_requested(kMain);
  // 15 s have passed since the first request, yet the page is merely asked again: the
  // acknowledgement ended the old wait, and this request begins a new one. The acknowledgement
  // came from the presenter window, so it need not come from the main one.
  EXPECT_THAT(host.scripts, ElementsAre(std::pair(kMain, kCloseRequest)));
  EXPECT_EQ(host.shutdowns, 0);

  // One that does not is overruled, but never silently while on air.
  host.outputs = Json{{"a", {{"want", false}}}, {"b", {{"want", true}}}};
  clock.advance(6s);
  handler.on_close_requested(kMain);
  handler.on_close_requested(kMain);
  // After 6 s without an answer the user is asked, because output b is wanted. Answering no keeps
  // everything running, and the next request asks again at once, hence two warnings.
  EXPECT_EQ(host.warnings.size(), 2U);
  EXPECT_EQ(host.shutdowns, 0);
  host.answer_yes = true;
  handler.on_close_requested(kMain);
  EXPECT_EQ(host.shutdowns, 1);
  EXPECT_THAT(host.exit_codes, ElementsAre(0));
  EXPECT_EQ(host.warnings[0],
            "Kestrava Solvane|You are on air. Closing stops every stream, recording and the "
            "automation. Exit anyway?");
}

TEST_F(ShellHandlerTest, OffAirTheHungPageIsClosedWithoutAQuestion) {
  // Neither entry counts as on air: 1 is not the boolean true, and "on" is not an object with a
  // want field.
  host.outputs = Json{{"a", {{"want", 1}}}, {"b", "on"}};
  handler.on_close_requested(kMain);
  clock.advance(6s);
  handler.on_close_requested(kMain);
  EXPECT_THAT(host.warnings, IsEmpty());
  EXPECT_EQ(host.shutdowns, 1);
}

TEST(OutputsWanted, OnlyATrueWantCounts) {
  // Input of an unexpected shape, such as an array or the text "true", counts as not wanted and
  // raises no error.
  EXPECT_FALSE(any_output_wanted(Json::object()));
  EXPECT_FALSE(any_output_wanted(Json::array()));
  EXPECT_FALSE(any_output_wanted(Json{{"a", {{"want", "true"}}}}));
  EXPECT_TRUE(any_output_wanted(Json{{"a", {{"want", true}}}}));
}

}  // namespace
}  // namespace solvane
