/*
 * Checks how loosely typed JSON becomes an Event in which every field holds a usable value. Each
 * test passes JSON text through read, which parses it and calls event_from_json with a fixed
 * present time, then looks at the normalised fields. A field that cannot be used falls back by
 * itself and leaves its neighbours alone. The last test also writes an event out and reads it
 * again, which must change nothing.
 */
#include "scheduler/event.h"

#include <gmock/gmock.h>

#include "base/local_time.h"

namespace solvane {
namespace {

// The present time is fixed because an event without a usable start date takes the local day of
// this instant.
constexpr UnixMs kNow = 1'780'000'000'000;

Event read(std::string_view json) { return event_from_json(json_literal(json), kNow); }

TEST(EventRecord, AnEmptyObjectTakesEveryDefault) {
  const Event event = read("{}");
  // With no id given, one of 36 characters is generated. Its text differs between calls, so only
  // the length is compared.
  EXPECT_EQ(event.id.size(), 36U);
  EXPECT_EQ(event.name, "Untitled event");
  EXPECT_TRUE(event.enabled);
  EXPECT_EQ(event.color, "#ffb020");
  EXPECT_EQ(event.action, EventAction::playlist);
  EXPECT_EQ(event.time, "00:00:00");
  // The expected day goes through the same local conversion as the code, so the test holds in
  // whatever time zone it runs.
  EXPECT_EQ(event.start_date, format_date(local_date(kNow)));
  EXPECT_EQ(event.end_date, "");
  EXPECT_EQ(event.repeat, Repeat::once);
  EXPECT_EQ(event.mode, Timing::soft);
  EXPECT_EQ(event.duration_min, 0U);
  EXPECT_TRUE(event.resume);
  EXPECT_TRUE(event.show_in_guide);
  EXPECT_FALSE(event.record_show);
}

// An id that is too short or has a dot or a space is replaced by a generated one, not repaired. A
// blank name takes the default, yet the spaces around " Night " stay. A colour needs seven
// characters and a leading #, but its digits are not checked, so "#zzzzzz" passes. An end date
// before the start is moved up to the start, while an unreadable one is dropped.
TEST(EventRecord, NormalisesEachField) {
  struct Case {
    std::string_view json;
    // A predicate rather than an expected value, so that rows about fields of different types can
    // share one table.
    std::function<bool(const Event&)> holds;
  };
  const std::vector<Case> cases = {
      {R"({"id":"abc"})", [](const Event& e) { return e.id.size() == 36; }},
      {R"({"id":"a.bcd"})", [](const Event& e) { return e.id.size() == 36; }},
      {R"({"id":"a b_c-d"})", [](const Event& e) { return e.id.size() == 36; }},
      {R"({"id":"ab_c-9"})", [](const Event& e) { return e.id == "ab_c-9"; }},
      {R"({"name":"   "})", [](const Event& e) { return e.name == "Untitled event"; }},
      {R"({"name":" Night "})", [](const Event& e) { return e.name == " Night "; }},
      {R"({"color":"#fff"})", [](const Event& e) { return e.color == "#ffb020"; }},
      {R"({"color":"1234567"})", [](const Event& e) { return e.color == "#ffb020"; }},
      {R"({"color":"#zzzzzz"})", [](const Event& e) { return e.color == "#zzzzzz"; }},
      {R"({"action":"Playlist"})",
       [](const Event& e) { return e.action == EventAction::playlist; }},
      {R"({"action":"live_show"})", [](const Event& e) { return e.show_in_guide; }},
      {R"({"action":"stop"})", [](const Event& e) { return !e.show_in_guide; }},
      {R"({"action":"stop","showInGuide":true})", [](const Event& e) { return e.show_in_guide; }},
      {R"({"time":"7:30"})", [](const Event& e) { return e.time == "07:30:00"; }},
      {R"({"time":"7:5:9"})", [](const Event& e) { return e.time == "07:05:09"; }},
      {R"({"time":"25:00"})", [](const Event& e) { return e.time == "00:00:00"; }},
      {R"({"startDate":"2026-3-1"})", [](const Event& e) { return e.start_date == "2026-03-01"; }},
      {R"({"startDate":"2026-02-30"})",
       [](const Event& e) { return e.start_date == format_date(local_date(kNow)); }},
      {R"({"startDate":"2026-03-10","endDate":"2026-03-01"})",
       [](const Event& e) { return e.end_date == "2026-03-10"; }},
      {R"({"startDate":"2026-03-10","endDate":"2026-4-1"})",
       [](const Event& e) { return e.end_date == "2026-04-01"; }},
      {R"({"startDate":"2026-03-10","endDate":"soon"})",
       [](const Event& e) { return e.end_date.empty(); }},
      {R"({"repeat":"yearly"})", [](const Event& e) { return e.repeat == Repeat::once; }},
      {R"({"days":[1,7,3,9,3]})",
       [](const Event& e) {
         // Days run from 0 to 6, so 7 and 9 are left out. The repeated 3 stays: the list is
         // filtered, neither sorted nor made unique.
         return e.days == std::vector<std::uint32_t>{1, 3, 3};
       }},
      {R"({"mode":"HARD"})", [](const Event& e) { return e.mode == Timing::soft; }},
      {R"({"durationMin":5000})", [](const Event& e) { return e.duration_min == 1440; }},
  };
  for (const Case& one : cases) EXPECT_TRUE(one.holds(read(one.json))) << one.json;
}

// The limits count characters: 130 letters are cut to 120, and 70 accented letters to 60. Those 60
// take 120 bytes in UTF-8, so a cut by bytes would give another length or split a letter.
TEST(EventRecord, CutsTextsToCharactersNotBytes) {
  const Event event = read(R"({"name":")" + std::string(130, 'a') + R"(","genre":")" + [] {
    std::string text;
    for (int i = 0; i < 70; ++i) text += "é";
    return text;
  }() + R"("})");
  EXPECT_EQ(event.name, std::string(120, 'a'));
  EXPECT_EQ(event.genre.size(), 120U);  // 60 two-byte characters
}

// One mistyped field must not cost the edit its id: the save would add a new event.
TEST(EventRecord, AMistypedFieldTakesOnlyItsOwnDefault) {
  for (const std::string_view json : {
           R"({"id":"show-1","name":"Breakfast","durationMin":12.5,"time":"06:00"})",
           R"({"id":"show-1","name":"Breakfast","durationMin":-5,"time":"06:00"})",
           R"({"id":"show-1","name":"Breakfast","endDate":null,"time":"06:00"})",
           R"({"id":"show-1","name":"Breakfast","showInGuide":"yes","time":"06:00"})",
           R"({"id":"show-1","name":"Breakfast","days":[1,"2"],"time":"06:00"})",
       }) {
    const Event event = read(json);
    EXPECT_EQ(event.id, "show-1") << json;
    EXPECT_EQ(event.name, "Breakfast") << json;
    EXPECT_EQ(event.time, "06:00:00") << json;
  }
  // The fractional duration falls back, but the enabled flag beside it is still read.
  EXPECT_EQ(read(R"({"durationMin":12.5,"enabled":false})").enabled, false);
  // One entry of the wrong type costs the whole list, unlike a number out of range, which costs
  // only itself.
  EXPECT_TRUE(read(R"({"days":[1,"2"]})").days.empty());
}

// An array is read by position: id, name, enabled, colour, action, a sixth entry, then time. It
// may stop early; the fields after its end take their defaults, and all 20 keys are still written.
TEST(EventRecord, ReadsTheFieldOrderOfAnArrayAndWritesEveryKey) {
  const Event event = read(R"(["show-22","Drive",false,"#123456","track","t1","17:00"])");
  EXPECT_EQ(event.id, "show-22");
  EXPECT_FALSE(event.enabled);
  EXPECT_EQ(event.action, EventAction::track);
  EXPECT_EQ(event.time, "17:00:00");
  const Json json = event_to_json(event);
  EXPECT_EQ(json.size(), 20U);
  // Normalising an already normalised event must change nothing. Otherwise each load and save
  // would alter the stored schedule.
  EXPECT_EQ(event_to_json(event_from_json(json, kNow)), json);
}

}  // namespace
}  // namespace solvane
