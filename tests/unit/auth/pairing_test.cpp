/*
 * Checks how a computer pairs with the studio: a one-time code is issued with a role and label,
 * and a right code sent in time returns a session token and adds a device record. The fixture
 * holds the state and its own clock, which both helpers pass on, so tests reach expiry and attempt
 * limits by moving now instead of waiting. The last test covers saving the device list to the
 * store.
 */
#include "auth/pairing.h"

#include <gmock/gmock.h>

#include "auth/auth_state.h"
#include "base/crypto.h"
#include "support/test_station.h"

namespace solvane {
namespace {

constexpr std::string_view kNoCode =
    "No pairing code is active — create one on the studio computer (Settings › Connected "
    "computers)";
constexpr std::string_view kTooMany = "Too many attempts — wait a minute";

struct Pairing : testing::Test {
  std::string new_code(std::string_view role = "dj", std::string_view label = "") {
    return auth_new_pair_code(auth, role, label, now).code;
  }

  Result<PairedSession> pair(std::string code, std::string name = "desk",
                             std::string ip = "10.0.0.9") {
    return auth_pair(auth, {std::move(code), std::move(name), std::move(ip)}, now);
  }

  // Success becomes the text "paired", so a test can compare either outcome as a string, and an
  // unexpected pairing shows up in the failure message.
  std::string error_of(const Result<PairedSession>& paired) {
    return paired ? "paired" : paired.error();
  }

  Json last_device() const { return auth.paired_computers.copy().back(); }

  AuthState auth;
  Instant now = monotonic_now();
};

TEST_F(Pairing, GivesARoleThatCanBePaired) {
  // A role outside the known list becomes scheduler. That includes "studio", so a code cannot
  // grant the studio's own role, and "Presenter", as case matters.
  const std::vector<std::pair<std::string, std::string>> roles{{"dj", "dj"},
                                                               {"traffic", "traffic"},
                                                               {"recorder", "recorder"},
                                                               {"producer", "producer"},
                                                               {"presenter", "presenter"},
                                                               {"scheduler", "scheduler"},
                                                               {"studio", "scheduler"},
                                                               {"Presenter", "scheduler"},
                                                               {"", "scheduler"}};
  for (const auto& [asked, granted] : roles) {
    const IssuedCode issued = auth_new_pair_code(auth, asked, "", now);
    EXPECT_EQ(issued.role, granted) << asked;
    EXPECT_THAT(issued.code, testing::MatchesRegex("[0-9]{6}"));
  }
}

TEST_F(Pairing, CutsTheLabelToFortyCharacters) {
  // The label has 45 characters but 46 bytes, as é takes two. Keeping 34 of the x's shows that
  // characters are counted; a cut at 40 bytes would keep 33.
  const std::string label = "Régie " + std::string(39, 'x');
  auth_new_pair_code(auth, "dj", label, now);
  EXPECT_EQ(auth.pending_code.lock()->value().name, "Régie " + std::string(34, 'x'));
}

TEST_F(Pairing, AWrongCodeLeavesThePendingOneUsable) {
  const std::string code = new_code();
  const std::string other = code == "000000" ? "000001" : "000000";
  // A different code, one digit too few, one too many, and none. With the two attempts below this
  // makes six, the whole budget of an address in a minute.
  for (const std::string& wrong : {other, code.substr(1), code + "0", std::string()}) {
    EXPECT_EQ(error_of(pair(wrong)), "Wrong pairing code") << wrong;
  }
  ASSERT_TRUE(pair(" \t" + code + "\n"));
  EXPECT_EQ(error_of(pair(code)), kNoCode) << "a code pairs one computer";
}

TEST_F(Pairing, ACodeLastsTenMinutes) {
  const std::string code = new_code();
  now += 600s;
  EXPECT_TRUE(pair(code));

  const std::string late = new_code();
  // Exactly 600 seconds is still in time, as shown above; one millisecond more is not. The late
  // attempt also discards the code, so the next one is told that there is none.
  now += 600s + 1ms;
  EXPECT_EQ(error_of(pair(late)), "Pairing code expired");
  EXPECT_EQ(error_of(pair(late)), kNoCode);
}

TEST_F(Pairing, ANewCodeReplacesThePendingOne) {
  const std::string first = new_code();
  // Codes are random and may repeat, and an equal second code would make the first one right.
  std::string second = new_code();
  while (second == first) second = new_code();
  EXPECT_EQ(error_of(pair(first)), "Wrong pairing code");
  EXPECT_TRUE(pair(second));
}

TEST_F(Pairing, AnAddressHasSixAttemptsInSixtySeconds) {
  const std::string code = new_code();
  const Instant window = now;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(error_of(pair("x")), "Wrong pairing code");
  EXPECT_EQ(error_of(pair(code)), kTooMany);
  // The refusal above did not use up the code, which still pairs from elsewhere.
  EXPECT_TRUE(pair(code, "other", "10.0.0.10")) << "another address has its own budget";

  const std::string next = new_code();
  now = window + 60s;
  EXPECT_EQ(error_of(pair(next)), kTooMany) << "sixty seconds are still inside the window";
  // All six attempts were made at the same instant, so they leave the window together, just after
  // sixty seconds.
  now = window + 60s + 1ms;
  EXPECT_TRUE(pair(next));
}

TEST_F(Pairing, AllAddressesTogetherHaveSixtyWrongCodesInSixtySeconds) {
  const std::string code = new_code();
  const std::string wrong = code == "000000" ? "000001" : "000000";
  const Instant window = now;
  const auto from = [](int address) { return fmt::format("10.1.0.{}", address); };
  // One wrong code from each of sixty addresses keeps every address far below its own limit of
  // six, so the refusal that follows can come only from the shared one. Later attempts use new
  // addresses for the same reason.
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(error_of(pair(wrong, "desk", from(i))), "Wrong pairing code");
  }
  EXPECT_EQ(error_of(pair(code, "desk", from(60))), kTooMany)
      << "even the right code, from anywhere";
  now = window + 60s;
  EXPECT_EQ(error_of(pair(code, "desk", from(61))), kTooMany);
  now = window + 60s + 1ms;
  EXPECT_TRUE(pair(code, "desk", from(62)));
}

TEST_F(Pairing, RecordsTheComputerWithoutItsToken) {
  new_code("producer");
  // Replaces the random code by a known one, while the role given at issue stays.
  auth.pending_code.lock()->value().code = "123456";
  const UnixMs before = unix_now();
  const auto paired = pair("123456", "  Booth  ", "10.0.0.7");
  ASSERT_TRUE(paired);
  EXPECT_EQ(paired->role, "producer");
  EXPECT_THAT(paired->token, testing::MatchesRegex("[0-9a-f]{64}"));

  const Json device = last_device();
  // Exactly seven fields, all checked below, so the token itself is not among them; just its
  // SHA-256 hash is kept.
  EXPECT_THAT(members(device), testing::SizeIs(7));
  EXPECT_GE(device["created"].get<UnixMs>(), before);
  EXPECT_EQ(device["hash"], sha256_hex(paired->token));
  EXPECT_THAT(device["id"].get<std::string>(),
              testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                    "[0-9a-f]{12}"));
  EXPECT_EQ(device["ip"], "10.0.0.7");
  EXPECT_EQ(device["lastSeen"], 0);
  EXPECT_EQ(device["name"], "Booth");
  EXPECT_EQ(device["role"], "producer");
  // The token opens a session at once, and the session leads back to this device.
  EXPECT_EQ(session_lookup(auth, paired->token)->device_id, device["id"]);
}

TEST_F(Pairing, NamesAComputerThatSentNoName) {
  struct Case {
    std::string label;
    std::string sent;
    std::string name;
  };
  // A name that is blank after trimming gives way to the code's label, and without a label to the
  // role followed by "computer". A name that was sent is cut to 40 characters, as labels are.
  const std::vector<Case> cases{
      {"Label", "  \t", "Label"},
      {"", "", "dj computer"},
      {"", std::string(41, 'n'), std::string(40, 'n')},
  };
  for (const Case& c : cases) {
    const std::string code = new_code("dj", c.label);
    ASSERT_TRUE(pair(code, c.sent));
    EXPECT_EQ(last_device()["name"], c.name) << c.sent;
  }
}

TEST_F(Pairing, ListsEachPairingWithoutHashes) {
  // A record lacking most fields is still listed, with null for what it lacks and without its
  // hash.
  auth.paired_computers.lock()->push_back({{"hash", "h"}, {"id", "old"}});
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(pair(new_code()));
  const Json listed = auth_list_devices(auth);
  ASSERT_EQ(listed.size(), 3);
  EXPECT_EQ(listed[0], json_literal(R"({"created":null,"id":"old","ip":null,"lastSeen":null,
                                        "name":null,"role":null})"));
  // The same name and address paired twice makes two entries with their own ids; the later pairing
  // does not replace the earlier.
  EXPECT_NE(listed[1]["id"], listed[2]["id"]);
  for (const Json& entry : listed) EXPECT_FALSE(entry.contains("hash"));
}

TEST(SavePairedComputers, KeepsTheDocumentsOtherKeys) {
  TestStation station;
  // Stored before the save, so the test can show that saving replaces "devices" and leaves the
  // rest of the document in place.
  store_put(*station.store, Doc::security, "other", 1);
  AuthState auth;
  auth.paired_computers.lock()->push_back({{"id", "a"}});
  save_paired_computers(*station.store, auth);
  EXPECT_EQ(store_get(*station.store, Doc::security),
            json_literal(R"({"devices":[{"id":"a"}],"other":1})"));
}

}  // namespace
}  // namespace solvane
