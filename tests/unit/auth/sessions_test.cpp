/*
 * Checks how a browser's session token is read from its cookie, matched with a paired computer and
 * dropped again. Most lookup tests store the SHA-256 hash of a token in the security document,
 * load an AuthState from it and look the token up. A found session goes into a cache, which later
 * lookups and the unlock state go by, so removing a computer has to reach the cache as well as the
 * list. A launch token is the other way in: it is redeemed for a session that no stored record
 * backs.
 */
#include <gmock/gmock.h>

#include "auth/auth_state.h"
#include "auth/pairing.h"
#include "base/crypto.h"
#include "support/test_station.h"

namespace solvane {
namespace {

const std::string kToken(64, 'a');

TEST(SessionCookie, FindsTheFirstPieceNamedExactly) {
  struct Case {
    std::string header;
    std::optional<std::string> token;
  };
  // The name must match to the letter, while blanks and tabs around a piece are dropped. A DEL or
  // a non-ASCII byte spoils the whole header, even when it comes after a good token. An empty
  // value is found as "", which is not the same as no cookie.
  const std::vector<Case> cases{
      {"theme=dark; sv_sess=" + kToken, kToken},
      {"  sv_sess=abc  ;x=y", "abc"},
      {"a=b;\tsv_sess=tab", "tab"},
      {"sv_sess=first; sv_sess=second", "first"},
      {"sv_sess=", ""},
      {"sv_sess=a=b", "a=b"},
      {"SV_SESS=upper", std::nullopt},
      {"sv_sess =blank", std::nullopt},
      {"sv_sessx=other", std::nullopt},
      {"sv_sess=" + kToken + "; name=\xc3\xa9", std::nullopt},
      {"sv_sess=" + kToken + "\x7f", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto token = session_cookie_token(c.header);
    EXPECT_EQ(token ? std::optional<std::string>(*token) : std::nullopt, c.token) << c.header;
  }
}

TEST(SessionCookie, IsSetForTheWholeStudio) {
  EXPECT_EQ(session_cookie("tok", 86400s),
            "sv_sess=tok; Path=/; HttpOnly; SameSite=Strict; Max-Age=86400");
}

struct PairedStation : TestStation {
  explicit PairedStation(Json devices) {
    // The devices must be in the store before auth_load runs, because that call fills
    // paired_computers from it.
    store_put(*store, Doc::security, json_literal(R"({"other":1})"));
    store_put(*store, Doc::security, "devices", std::move(devices));
    auth = auth_load(*store);
  }

  Json device(std::size_t index) const { return auth->paired_computers.copy().at(index); }

  std::unique_ptr<AuthState> auth;
};

TEST(SessionLookup, FindsAPairedComputerAndCachesIt) {
  // The lookup has to step over a record that is no object and one whose hash is a number, so the
  // match is at index 2.
  PairedStation station(Json::array({
      "not an object",
      {{"hash", 7}},
      {{"hash", sha256_hex(kToken)},
       {"role", "dj"},
       {"name", "Deck 2"},
       {"id", "d2"},
       {"lastSeen", 0}},
  }));
  const UnixMs before = unix_now();
  const auto session = session_lookup(*station.auth, kToken);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->role, "dj");
  EXPECT_EQ(session->name, "Deck 2");
  EXPECT_EQ(session->device_id, "d2");
  EXPECT_EQ(session->token, kToken);
  // lastSeen was stored as 0, so this holds only if the lookup wrote the time of use.
  EXPECT_GE(station.device(2)["lastSeen"].get<UnixMs>(), before);

  // Found in the cache from now on: the list is not read, nor written, again.
  station.auth->paired_computers.lock()->at(2)["lastSeen"] = 5;
  EXPECT_EQ(session_lookup(*station.auth, kToken)->role, "dj");
  EXPECT_EQ(station.device(2)["lastSeen"], 5);
}

TEST(SessionLookup, FillsWhatTheRecordLacks) {
  // A role that is no string counts as missing and becomes "scheduler".
  PairedStation station(Json::array({{{"hash", sha256_hex(kToken)}, {"role", 3}}}));
  const auto session = session_lookup(*station.auth, kToken);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->role, "scheduler");
  EXPECT_EQ(session->name, "");
  EXPECT_EQ(session->device_id, std::nullopt);
}

TEST(SessionLookup, NeedsAtLeast32Bytes) {
  const std::string short_token(31, 'b');
  // The hash of the 31-byte token is on record, so its length alone can refuse it.
  PairedStation station(Json::array({{{"hash", sha256_hex(short_token)}, {"role", "dj"}}}));
  EXPECT_FALSE(session_lookup(*station.auth, short_token));
  EXPECT_FALSE(session_lookup(*station.auth, std::string(32, 'b')));
}

TEST(SessionLookup, EndsWithTheRemovalOfItsComputer) {
  const std::string other_token(64, 'c');
  PairedStation station(Json::array({
      {{"hash", sha256_hex(kToken)}, {"id", "gone"}},
      {{"hash", sha256_hex(other_token)}, {"id", "kept"}},
  }));
  // Both sessions are cached first, so the refusal below shows that the revocation reached the
  // cache too.
  ASSERT_TRUE(session_lookup(*station.auth, kToken));
  ASSERT_TRUE(session_lookup(*station.auth, other_token));

  auth_revoke_device(*station.auth, "nobody");
  EXPECT_TRUE(session_lookup(*station.auth, kToken));
  auth_revoke_device(*station.auth, "gone");
  EXPECT_FALSE(session_lookup(*station.auth, kToken));
  EXPECT_TRUE(session_lookup(*station.auth, other_token));
  EXPECT_EQ(auth_list_devices(*station.auth).size(), 1);
}

TEST(SessionLookup, EndsWithALogoutOfAnyKind) {
  const std::string no_id(64, 'c');
  PairedStation station(Json::array({
      {{"hash", sha256_hex(kToken)}, {"id", "out"}},
      {{"hash", sha256_hex(no_id)}},
  }));
  const std::string launched = *auth_redeem_launch_token(
      *station.auth, auth_new_launch_token(*station.auth), monotonic_now());
  for (const std::string& token : {kToken, no_id, launched}) {
    const auto session = session_lookup(*station.auth, token);
    ASSERT_TRUE(session);
    // The result is true for the two stored records and false for the launched session, which has
    // none. The record without an id is removed as well, although device_id cannot point to it.
    EXPECT_EQ(auth_end_session(*station.auth, *session), token != launched);
    EXPECT_FALSE(session_lookup(*station.auth, token));
  }
  EXPECT_EQ(auth_list_devices(*station.auth), Json::array());
}

TEST(AdminUnlock, BelongsToTheCachedSession) {
  PairedStation station(Json::array({{{"hash", sha256_hex(kToken)}, {"id", "p"}}}));
  const Instant now = monotonic_now();
  EXPECT_FALSE(auth_is_unlocked(*station.auth, kToken, now)) << "not cached: locked";
  ASSERT_TRUE(session_lookup(*station.auth, kToken));
  EXPECT_FALSE(auth_is_unlocked(*station.auth, kToken, now)) << "every session starts locked";
  // The end of an unlock is exclusive: set to now + 1s, it holds at now and no longer at now + 1s.
  auth_set_unlock(*station.auth, kToken, now + 1s);
  EXPECT_TRUE(auth_is_unlocked(*station.auth, kToken, now));
  EXPECT_FALSE(auth_is_unlocked(*station.auth, kToken, now + 1s));
  auth_revoke_device(*station.auth, "p");
  EXPECT_FALSE(auth_is_unlocked(*station.auth, kToken, now));
}

TEST(LaunchToken, OpensOneStudioSessionWithinTwoMinutes) {
  AuthState auth;
  const Instant made = monotonic_now();
  const std::string late = auth_new_launch_token(auth, made);
  const std::string launch = auth_new_launch_token(auth, made);
  EXPECT_THAT(launch, testing::MatchesRegex("[0-9a-f]{48}"));

  // The limit is exclusive: a token is refused at exactly 120 s and accepted at 119 s. A refusal
  // uses it up, so trying again with a valid time does not help.
  EXPECT_FALSE(auth_redeem_launch_token(auth, late, made + 120s));
  EXPECT_FALSE(auth_redeem_launch_token(auth, late, made)) << "used up although refused";
  const auto token = auth_redeem_launch_token(auth, launch, made + 119s);
  ASSERT_TRUE(token);
  EXPECT_FALSE(auth_redeem_launch_token(auth, launch, made + 119s));
  EXPECT_FALSE(auth_redeem_launch_token(auth, "", made));

  EXPECT_THAT(*token, testing::MatchesRegex("[0-9a-f]{64}"));
  const auto session = session_lookup(auth, *token);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->role, "studio");
  EXPECT_EQ(session->name, "Studio");
  EXPECT_EQ(session->device_id, std::nullopt);
}

}  // namespace
}  // namespace solvane
