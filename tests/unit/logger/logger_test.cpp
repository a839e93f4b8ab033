/*
 * Checks what the logger writes to its day files and keeps in memory, how days are read back, and
 * how toasts and bus events travel. The fixture fixes the zone to Berlin and stops the clock in
 * the last millisecond of 1 March 2025, so tests know which file an entry belongs to. Events go to
 * system_dir and as-run entries to asrun_dir, one JSON object to a line, and read_log_day returns
 * the lines that can be read. The toast and bus tests stand outside the fixture and make their own
 * station, logger or bus.
 */
#include "logger/logger.h"

#include <gmock/gmock.h>

#include "base/local_time.h"
#include "logger/notifier.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

/// 1 March 2025 in Berlin, a second before midnight.
constexpr DateTime kLastSecondOfMarch1{2025, 3, 1, 23, 59, 59};

/// The station's zone is the computer's; these tests need one without surprises.
class LoggerTest : public testing::Test {
 protected:
  // Runs once, before the first test of the fixture. Berlin is an hour ahead of UTC in March, so
  // the clock starts at 22:59:59.999 UTC and a millisecond later only the local day has changed.
  // Filing by the UTC day would therefore fail the tests.
  static void SetUpTestSuite() { ASSERT_TRUE(set_local_zone("Europe/Berlin")); }

  static UnixMs before_midnight() { return from_local(kLastSecondOfMarch1).instant + 999; }

  TempFolder folder;
  // The logger below is made from folder and clock, so both must be declared before it.
  ManualClock clock{before_midnight()};
  Logger logger{folder.path(), clock};
};

std::vector<std::string> messages_of(const std::vector<Json>& entries) {
  std::vector<std::string> messages;
  for (const Json& entry : entries) messages.push_back(text_at(entry, "msg"));
  return messages;
}

/// Every entry of every day file, for tests on the real clock, whose day may change meanwhile.
std::vector<Json> all_days(const Logger& logger, LogKind kind) {
  std::vector<Json> entries;
  // Days come newest first, while the entries within a day keep the order of the file.
  for (const std::string& day : log_list_days(logger, kind)) {
    for (Json& entry : read_log_day(logger, kind, day)) entries.push_back(std::move(entry));
  }
  return entries;
}

TEST_F(LoggerTest, EntriesGoToTheFileOfTheirLocalDay) {
  log_event(logger, "app", "before midnight");
  clock.advance(1ms);
  log_event(logger, "app", "after midnight");
  // The item started on the first day, however late its entry is written.
  record_asrun(logger, {{"t", before_midnight()}, {"title", "Late"}, {"status", "aired"}});
  // Without an integer time of its own, an entry is filed under the moment of writing.
  for (const Json& t : {Json(2.0), Json("1740000000000"), Json(std::uint64_t{1} << 63)}) {
    // None of the three counts as an integer time: a floating-point number, a text, and 2^63,
    // which is one more than a signed 64-bit integer can hold. The clock has passed midnight, so
    // all three are filed under 2 March.
    record_asrun(logger, {{"t", t}, {"title", "Now"}});
  }

  EXPECT_THAT(messages_of(read_log_day(logger, LogKind::system, "2025-03-01")),
              ElementsAre("before midnight"));
  EXPECT_THAT(messages_of(read_log_day(logger, LogKind::system, "2025-03-02")),
              ElementsAre("after midnight"));
  EXPECT_EQ(read_log_day(logger, LogKind::asrun, "2025-03-01").size(), 1);
  EXPECT_EQ(read_log_day(logger, LogKind::asrun, "2025-03-02").size(), 3);
  // Pins the exact form of a line: no blanks, keys in alphabetical order and a line feed at the
  // end.
  EXPECT_EQ(read_file(logger.system_dir / "2025-03-01.jsonl"),
            fmt::format(R"({{"area":"app","level":"info","msg":"before midnight","t":{}}})"
                        "\n",
                        before_midnight()));
}

TEST_F(LoggerTest, DamagedLinesCostOnlyThemselves) {
  struct Case {
    std::string_view what;
    std::string before;
    std::vector<std::string> kept;
  };
  // Each case gives the file as the logger finds it and the messages that must still be readable
  // afterwards. Where the text lacks its last line feed, the new entry must still begin a line of
  // its own. Joined to the old text it would be lost too, as the last case shows: a line with two
  // values yields nothing.
  const std::vector<Case> cases{
      {"no file yet", "", {}},
      {"a whole line", "{\"msg\":\"old\"}\n", {"old"}},
      {"a whole entry without its line feed", "{\"msg\":\"old\"}", {"old"}},
      {"a line cut between keys", "{\"msg\":\"old\"}\n{\"msg\":", {"old"}},
      {"a line cut inside a character", "{\"msg\":\"caf\xC3", {}},
      {"a stray byte inside a whole line", "{\"msg\":\"\xFF\"}\n{\"msg\":\"old\"}\n", {"old"}},
      {"carriage returns and blanks", "{\"msg\":\"old\"} \r\n\r\n  \n\n", {"old"}},
      {"two values on one line", "{\"msg\":\"a\"} {\"msg\":\"b\"}\n", {}},
  };
  for (const LogKind kind : {LogKind::system, LogKind::asrun}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(test.what);
      // A new folder for each case, because every case writes to the file of the same day.
      TempFolder data;
      Logger damaged(data.path(), clock);
      const fs::path folder = kind == LogKind::system ? damaged.system_dir : damaged.asrun_dir;
      if (!test.before.empty()) write_file(folder / "2025-03-01.jsonl", test.before);

      if (kind == LogKind::system) {
        log_event(damaged, "app", "new");
      } else {
        // An as-run entry is filed by its own time, an event by the clock; both give 1 March here.
        record_asrun(damaged, {{"t", before_midnight()}, {"msg", "new"}});
      }

      std::vector<std::string> expected = test.kept;
      expected.emplace_back("new");
      EXPECT_EQ(messages_of(read_log_day(damaged, kind, "2025-03-01")), expected);
      // The logger only adds to the end, so even damaged bytes are not repaired or removed.
      EXPECT_TRUE(read_file(folder / "2025-03-01.jsonl")->starts_with(test.before))
          << "what was there stays as it was";
    }
  }
}

TEST_F(LoggerTest, PassesOverOnlyLinesThatCannotHoldTheObjectAskedFor) {
  // An entry counts when "ad" is a key of the outermost object and its value is an object. So
  // null, a text, a nested key, a key quoted inside a message and an array around the object all
  // fail, and the last line cannot be parsed. The key spelt with an escape does count, so a quick
  // search for the plain letters must not rule that line out.
  const std::string lines =
      "{\"ad\":{\"c\":1},\"msg\":\"compact\"}\n"
      "{\"msg\":\"no ad\"}\n"
      "{\"ad\":null,\"msg\":\"null ad\"}\n"
      "{\"ad\":\"{\",\"msg\":\"a text\"}\n"
      "{ \"ad\" :\t{ },\"msg\":\"blanks\"}\r\n"
      "{\"\\u0061d\":{},\"msg\":\"escaped key\"}\n"
      "{\"x\":{\"ad\":{}},\"msg\":\"nested\"}\n"
      "{\"msg\":\"the key in a text: \\\"ad\\\":{\"}\n"
      "[{\"ad\":{}}]\n"
      "{\"a\":\"ad\",\"ad\":{},\"msg\":\"second\"}\n"
      "{\"ad\":{\"c\":1},\"msg\":\"cut";
  write_file(logger.asrun_dir / "2025-03-01.jsonl", lines);
  std::vector<Json> visited;
  for_each_log_entry_with(logger, LogKind::asrun, "2025-03-01", "ad",
                          [&](const Json& entry) { visited.push_back(entry); });
  // The same choice made the slow way, by parsing every line; passing over lines early must not
  // change the result.
  std::vector<Json> expected;
  for (const Json& entry : read_log_day(logger, LogKind::asrun, "2025-03-01")) {
    if (member(entry, "ad").is_object()) expected.push_back(entry);
  }
  EXPECT_THAT(messages_of(visited), ElementsAre("compact", "blanks", "escaped key", "second"));
  EXPECT_EQ(visited, expected);

  // Only those holding a text, whichever way it is spelt.
  write_file(logger.asrun_dir / "2025-03-02.jsonl",
             "{\"ad\":{\"id\":\"c1\"},\"msg\":\"c1\"}\n"
             "{\"ad\":{\"id\":\"c2\"},\"msg\":\"c2\"}\n"
             "{\"ad\":{\"id\":\"\\u0063\\u0031\"},\"msg\":\"escaped\"}\n"
             "{\"ad\":{\"id\":\"c11\"},\"msg\":\"longer\"}\n");
  visited.clear();
  // The last argument has to match a whole text: "c11" is left out although it contains c1, and
  // the escaped spelling is found because it decodes to the same text.
  for_each_log_entry_with(
      logger, LogKind::asrun, "2025-03-02", "ad",
      [&](const Json& entry) { visited.push_back(entry); }, "c1");
  EXPECT_THAT(messages_of(visited), ElementsAre("c1", "escaped"));
}

TEST_F(LoggerTest, KeepsTheLast300EventsInMemoryAndAllOnDisk) {
  for (int i = 1; i <= 301; ++i) log_event(logger, "app", std::to_string(i), LogLevel::warn);

  // Oldest first: the 301st event pushes out the first, so the list begins with 2. The file keeps
  // all 301.
  const std::vector<Json> recent = logger.recent_events.copy();
  ASSERT_EQ(recent.size(), 300);
  EXPECT_EQ(text_at(recent.front(), "msg"), "2");
  EXPECT_EQ(text_at(recent.back(), "msg"), "301");
  EXPECT_EQ(text_at(recent.back(), "level"), "warn");
  EXPECT_EQ(int_at(recent.back(), "t"), before_midnight());
  EXPECT_EQ(read_log_day(logger, LogKind::system, "2025-03-01").size(), 301);
}

TEST_F(LoggerTest, CutsMessagesAt500CharactersButNotTheDiagnosticLine) {
  const CapturedRecords records;
  std::string message;
  for (int i = 0; i < 600; ++i) message += "é";

  log_event(logger, "stream", message);

  const Json entry = logger.recent_events.copy().back();
  // The message is 600 characters in 1200 bytes. Cutting by characters leaves 500 of them, or 1000
  // bytes, and splits none in half.
  EXPECT_EQ(text_at(entry, "msg"), message.substr(0, 1000)) << "two bytes to a character";
  // An empty date reads the current day.
  EXPECT_EQ(read_log_day(logger, LogKind::system, "").front(), entry);
  EXPECT_THAT(records.at(LogLevel::info), ElementsAre("[stream] " + message));
}

TEST_F(LoggerTest, RemembersTheLast30PiecesOfMusicThatAired) {
  // These four entries and the two below must stay out of recent_aired: the four are not music,
  // and the two did not air. They carry no time, so they are filed under the clock's day and make
  // up the six counted at the end.
  for (const std::string kind : {"jingle", "id", "sweeper", "advert"}) {
    record_asrun(logger, {{"kind", kind}, {"status", "aired"}, {"title", kind}});
  }
  record_asrun(logger, {{"kind", "music"}, {"status", "skipped"}, {"title", "skipped"}});
  record_asrun(logger, {{"kind", "music"}, {"status", "missed"}, {"title", "missed"}});
  EXPECT_THAT(logger.recent_aired.copy(), IsEmpty());

  for (int i = 1; i <= 31; ++i) {
    // The times are 1 to 31 milliseconds after the start of 1970, so these entries all go to the
    // file of 1 January 1970.
    Json entry{{"t", i}, {"title", std::to_string(i)}, {"artist", "A"}, {"status", "aired"}};
    // Kinds that are no text, and none at all, are music.
    if (i % 2 == 0) entry["kind"] = i;
    record_asrun(logger, entry);
  }

  const std::vector<Json> aired = logger.recent_aired.copy();
  ASSERT_EQ(aired.size(), 30);
  // Newest first, unlike recent_events. An entry is reduced to these four keys, with null for the
  // code it lacks. Title 1 is the one pushed out, so the list ends with 2.
  EXPECT_EQ(aired.front(), json_literal(R"({"artist":"A","code":null,"t":31,"title":"31"})"));
  EXPECT_EQ(text_at(aired.back(), "title"), "2");
  EXPECT_EQ(read_log_day(logger, LogKind::asrun, "1970-01-01").size(), 31);
  EXPECT_EQ(read_log_day(logger, LogKind::asrun, "2025-03-01").size(), 6);
}

TEST_F(LoggerTest, AFailedAsRunWriteIsLoggedAndAFailedEventWriteIsNot) {
  // A folder standing where the day file belongs makes every write to that file fail.
  make_folders(logger.asrun_dir / "2025-03-01.jsonl");
  make_folders(logger.system_dir / "2025-03-01.jsonl");
  const CapturedRecords records;

  record_asrun(logger, {{"title", "Lost"}, {"status", "aired"}});
  log_event(logger, "app", "only in memory");

  // Only the as-run failure leaves an error record. Neither failure keeps its entry out of the
  // lists in memory.
  ASSERT_EQ(records.at(LogLevel::error).size(), 1);
  EXPECT_THAT(records.at(LogLevel::error).front(), testing::StartsWith("as-run write: "));
  EXPECT_THAT(messages_of(logger.recent_events.copy()), ElementsAre("only in memory"));
  EXPECT_EQ(logger.recent_aired.copy().size(), 1);
}

TEST_F(LoggerTest, ReadsTheDayAskedForOnlyWhenItLooksLikeADate) {
  write_file(logger.system_dir / "2025-02-28.jsonl", "{\"msg\":\"february\"}\n");
  log_event(logger, "app", "today");
  write_file(logger.asrun_dir / "2025-02-28.jsonl", "{\"msg\":\"aired\"}\n");
  write_file(logger.asrun_dir / "notes.txt", "");

  EXPECT_THAT(messages_of(read_log_day(logger, LogKind::system, "2025-02-28")),
              ElementsAre("february"));
  // Whatever does not have the form of a date is not used as a file name; the current day is read
  // instead. A proper date without a file gives no entries, as the check after the loop shows.
  for (const std::string_view date : {"", "2025/02/28", "2025-02-28 ", "../system/x", "25-2-28"}) {
    EXPECT_THAT(messages_of(read_log_day(logger, LogKind::system, date)), ElementsAre("today"))
        << date;
  }
  EXPECT_THAT(read_log_day(logger, LogKind::system, "2025-01-01"), IsEmpty());
  // Newest first, and notes.txt is not taken for a day.
  EXPECT_THAT(log_list_days(logger, LogKind::system), ElementsAre("2025-03-01", "2025-02-28"));
  EXPECT_THAT(log_list_days(logger, LogKind::asrun), ElementsAre("2025-02-28"));
  remove_path(logger.asrun_dir);
  EXPECT_THAT(log_list_days(logger, LogKind::asrun), IsEmpty());
}

TEST(CsvField, QuotesEveryCell) {
  // Every cell is quoted, null included, and quotes inside it are doubled. A text goes in without
  // its JSON quotes; other values go in as their JSON text, so 183.0 keeps its decimal.
  const std::vector<std::pair<Json, std::string>> cases{
      {nullptr, R"("")"},
      {"say \"hi\"", R"("say ""hi""")"},
      {183.0, R"("183.0")"},
      {true, R"("true")"},
      {json_literal(R"({"b":"x"})"), R"("{""b"":""x""}")"},
  };
  for (const auto& [value, cell] : cases) EXPECT_EQ(csv_field(value), cell) << value;
}

TEST(Toast, ReachesEveryScreenAndTheEventLog) {
  TestStation station;
  toast_notify(station.notifier, "Careful", ToastKind::warn);
  toast_notify(station.notifier, "Broken", ToastKind::error);

  EXPECT_THAT(station.events("toast"),
              ElementsAre(json_literal(R"({"kind":"warn","msg":"Careful"})"),
                          json_literal(R"({"kind":"error","msg":"Broken"})")));
  const std::vector<Json> entries = station.logger.recent_events.copy();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(text_at(entries[0], "area"), "studio");
  EXPECT_EQ(text_at(entries[0], "level"), "info") << "a warning toast is logged as news";
  EXPECT_EQ(text_at(entries[1], "level"), "error");
  EXPECT_EQ(all_days(station.logger, LogKind::system), entries);
}

TEST(Toast, IsLoggedWhenNoScreenListens) {
  TempFolder folder;
  Logger logger(folder.path());
  // Nothing subscribes to this bus, so the log entry cannot depend on a listener.
  EventBus bus;
  std::atomic<bool> changed = false;
  toast_notify({logger, bus, changed}, "Nobody sees this", ToastKind::info);
  EXPECT_THAT(messages_of(all_days(logger, LogKind::system)), ElementsAre("Nobody sees this"));
}

TEST(EventBus, SendsOneSharedTextWithThePayloadFirst) {
  EventBus bus;
  std::vector<std::shared_ptr<const std::string>> received;
  const Subscription first = bus.add([&](const auto& text) { received.push_back(text); });
  const Subscription second = bus.add([&](const auto& text) { received.push_back(text); });

  emit_event(bus, "np", {{"title", "Song"}, {"artist", "Band"}});

  ASSERT_EQ(received.size(), 2);
  // Comparing shared pointers compares addresses, so this holds only if both subscribers got the
  // very same string.
  EXPECT_EQ(received[0], received[1]) << "serialised once";
  EXPECT_EQ(*received[0], R"({"d":{"artist":"Band","title":"Song"},"ev":"np"})");
}

TEST(EventBus, AnEventCountsOnceUntilTheLastScreenLetsItGoAndIsNotSentWithoutRoom) {
  EventBus bus;
  const auto budget = std::make_shared<http::ByteBudget>(100);
  bus.count_in(budget);
  std::vector<std::shared_ptr<const std::string>> received;
  const Subscription first = bus.add([&](const auto& text) { received.push_back(text); });
  const Subscription second = bus.add([&](const auto& text) { received.push_back(text); });

  emit_event(bus, "np", {{"title", "Song"}});
  ASSERT_EQ(received.size(), 2);
  EXPECT_EQ(budget->held(), received[0]->size()) << "counted once for both screens";

  // The first event takes 32 of the 100 bytes, and this one needs 128, more than the whole budget.
  emit_event(bus, "np", {{"title", std::string(100, 'x')}});
  EXPECT_EQ(received.size(), 2) << "an event that finds no room is not sent";

  // The vector holds the last references to the text. Dropping them gives the bytes back, so the
  // count follows the life of the text and not the sending.
  received.clear();
  EXPECT_EQ(budget->held(), 0);
}

}  // namespace
}  // namespace solvane
