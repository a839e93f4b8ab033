/*
 * Checks the phone settings and the board of callers through what they return or store. Settings
 * go in as loose JSON and come out with numbers in range, text cleaned and unknown keys dropped
 * from lines. The board tests follow one call from its first card, through a change of line mode,
 * to its entry in the call log, using the same ActiveCall throughout because the card id is kept
 * in it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "phone/caller_board.h"
#include "phone/sip_agent.h"
#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

// Dereferences the result directly, so the settings passed in must be ones that normalise without
// an error. Only the track "known" counts as existing.
Json normalised(Json cfg) {
  return *phones_normalise(cfg, [](const std::string& id) { return id == "known"; });
}

TEST(PhoneSettings, SavedSettingsTakeTheirNormalForm) {
  const Json line = {{"name", "x"}};
  struct Case {
    Json cfg;
    std::string key;
    Json stored;
  };
  // Numbers out of range move to the nearest limit, so port 80 becomes 1024, but a value of the
  // wrong type falls back to the default, so the text "5061" gives 5060. An odd rtpBase drops to
  // the even number below it. Words must match in case. The allow list accepts semicolons, commas
  // and spaces between addresses, and drops words and network ranges.
  const Case cases[] = {
      {{{"port", 80}}, "port", 1024},
      {{{"port", 70000}}, "port", 65535},
      {{{"port", "5061"}}, "port", 5060},
      {{{"rtpBase", 40001}}, "rtpBase", 40000},
      {{{"rtpBase", 9000}}, "rtpBase", 10000},
      {{{"rtpBase", 65000}}, "rtpBase", 60000},
      {{{"ringSeconds", 5}}, "ringSeconds", 20},
      {{{"ringSeconds", 1000}}, "ringSeconds", 300},
      {{{"waitingHears", "Hold"}}, "waitingHears", "program"},
      {{{"waitingHears", "hold"}}, "waitingHears", "hold"},
      {{{"enabled", 1}}, "enabled", false},
      {{{"holdTrack", "known"}}, "holdTrack", "known"},
      {{{"holdTrack", "gone"}}, "holdTrack", ""},
      {{{"allow", "10.0.0.1;10.0.0.2 , word,  fe80::1 10.0.0.0/8"}},
       "allow",
       "10.0.0.1, 10.0.0.2, fe80::1"},
  };
  for (Case c : cases) {
    // Settings without a line are refused, so each case gets one; the loop takes its cases by
    // value to allow this.
    c.cfg["lines"] = Json::array({line});
    EXPECT_EQ(normalised(c.cfg)[c.key], c.stored) << c.cfg.dump();
  }
  // At most sixteen addresses are kept, so the seventeenth must not appear.
  std::string seventeen;
  for (int i = 1; i <= 17; ++i) seventeen += fmt::format("10.0.0.{} ", i);
  EXPECT_EQ(normalised({{"allow", seventeen}, {"lines", {line}}})["allow"].get<std::string>().find(
                "10.0.0.17"),
            std::string::npos);
}

TEST(PhoneSettings, LinesAreCleanedAndCounted) {
  const Json lines = Json::array({{{"name", "  Call\x01 in  "},
                                   {"user", " li ne/1 "},
                                   {"gateway", "gw.example:5070;x"},
                                   {"prefix", "00 44"},
                                   {"other", 1}},
                                  {{"name", "   "}},
                                  7,
                                  {},
                                  {},
                                  {}});
  // Six entries go in and at most four lines come out. Control characters and outer spaces leave
  // the name, and spaces and signs such as "/" and ";" leave the other fields, while the gateway
  // keeps its dots and its colon. A blank name becomes "Line" with the position in the stored
  // list.
  const Json stored = normalised({{"lines", lines}})["lines"];
  ASSERT_EQ(stored.size(), 4U);
  EXPECT_EQ(stored[0], (Json{{"name", "Call in"},
                             {"user", "line1"},
                             {"gateway", "gw.example:5070x"},
                             {"prefix", "0044"}}));
  EXPECT_EQ(stored[1]["name"], "Line 2");
  EXPECT_EQ(stored[2]["name"], "Line 3");
  EXPECT_EQ(phones_normalise({{"lines", Json::array()}}, {}).error(), "Keep at least one line");
}

TEST(CallerBoard, ContactsMatchByTheirLastNineDigits) {
  TestStation station;
  store_put(*station.store, Doc::producer, "contacts",
            Json::array(
                {{{"id", "c1"}, {"name", "Six"}, {"phone", "123456"}},
                 {{"id", "c2"}, {"name", "Second"}, {"phone", "000"}, {"phone2", "0161 496 0000"}},
                 {{"id", "c3"}, {"name", "Later"}, {"phone", "+44 161 496 0000"}}}));
  // Six digits are too few for a match, even though a contact holds exactly this number.
  EXPECT_FALSE(phone_contact_lookup(*station.store, "123456"));
  // The last nine digits are 614960000. Both c2, through its second number, and c3 end in them,
  // and the earlier contact wins.
  const auto found = phone_contact_lookup(*station.store, "+441614960000");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, "c2");
}

TEST(CallerBoard, CardsFollowTheLineAndTheLogMovesItsOldestToTheArchive) {
  TestStation station;
  ActiveCall call{.call_id = "abc@host", .number = "5550100", .incoming = true};
  // This first call creates the card and writes its id into the call; the later calls rely on that
  // id.
  phone_caller_board(*station.store, station.notifier, "Line 1", LineMode::talk, call, 1000);
  EXPECT_EQ(call.card_id, phone_card_id("abc@host"));
  // Stands for a producer's edit between two updates. The next update must change the status and
  // keep both this topic and the time of the first one, 1000.
  store_edit(*station.store, Doc::producer,
             [](Json& producer) { producer["callers"][0]["topic"] = "Roads"; });
  phone_caller_board(*station.store, station.notifier, "Line 1", LineMode::ready, call, 2000);
  const Json card = store_get(*station.store, Doc::producer, "callers")[0];
  EXPECT_EQ(card["status"], "ready");
  EXPECT_EQ(card["topic"], "Roads");
  EXPECT_EQ(card["at"], 1000);
  EXPECT_THAT(station.log_messages(),
              testing::Contains("Caller ready for the host: 5550100 (Line 1)"));

  store_put(*station.store, Doc::producer, "callLog",
            Json(Json::array_t(kCallLogLimit, {{"id", "old"}})));
  // The log is filled to its limit with equal entries, so the front one is renamed to show which
  // entry moves out.
  store_edit(*station.store, Doc::producer,
             [](Json& producer) { producer["callLog"][0]["id"] = "oldest"; });
  phone_call_log(*station.store, station.notifier, "Line 1", call, "done", "Caller hung up",
                 Instant{}, 5000);
  // Logging the call also takes its card off the board. The new entry goes to the back, and the
  // front one moves to the archive, so the length stays at the limit.
  const Json producer = store_get(*station.store, Doc::producer);
  EXPECT_TRUE(producer["callers"].empty());
  EXPECT_EQ(producer["callLog"].size(), kCallLogLimit);
  EXPECT_EQ(producer["callLog"].back()["id"], call.card_id);
  EXPECT_EQ(store_get(*station.store, Doc::callarchive, "items"),
            Json::array({{{"id", "oldest"}}}));
  EXPECT_EQ(station.events("callers").back(), Json::array());
}

}  // namespace
}  // namespace solvane
