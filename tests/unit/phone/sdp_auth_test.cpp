/*
 * Checks the SDP reader and writer, the digest code and the source admission rules as plain
 * functions, without a socket or an agent. The digest tests build the caller's side themselves: a
 * challenge goes through nonce_of, answer_for hashes a reply to it, and sip_check_digest judges
 * the result. Times are passed in as arguments, so the expiry cases need no waiting.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "phone/sdp.h"
#include "phone/sip_auth.h"

namespace solvane {
namespace {

using ::testing::ElementsAre;

TEST(Sdp, ReadsAddressPortAndTypes) {
  struct Case {
    std::string body;
    std::optional<std::string> addr;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> types;
  };
  // In the first body the /127 suffix is cut from the address, and type 300 is dropped because it
  // does not fit in eight bits. With two c= lines the first one counts, but a lone c= line after
  // the m= line also serves, and bare \n line ends are read too. A host name or a port that is no
  // number makes the whole parse fail.
  const Case cases[] = {
      {"c=IN IP4 224.2.1.1/127\r\nm=audio 49170 RTP/AVP 0 8 300 101\r\n",
       "224.2.1.1",
       49170,
       {0, 8, 101}},
      {"c=IN IP4 10.0.0.1\r\nm=audio 4000 RTP/AVP 8\r\nc=IN IP4 10.0.0.9\r\n",
       "10.0.0.1",
       4000,
       {8}},
      {"m=audio 4000 RTP/AVP 18 0\nc=IN IP4 10.0.0.9\n", "10.0.0.9", 4000, {18, 0}},
      {"c=IN IP4 gateway.example\r\nm=audio 4000 RTP/AVP 0\r\n", std::nullopt},
      {"c=IN IP4 10.0.0.1\r\nm=audio x RTP/AVP 0\r\n", std::nullopt},
      {"c=IN IP4 10.0.0.1\r\nm=audio 5004\r\n", "10.0.0.1", 5004, {}},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto info = sdp_parse(c.body);
    ASSERT_EQ(info.has_value(), c.addr.has_value()) << c.body;
    if (!info) continue;
    EXPECT_EQ(info->addr, *c.addr);
    EXPECT_EQ(info->port, c.port);
    EXPECT_EQ(info->payload_types, c.types);
  }
  // The order of the offer decides between 0 and 8, and other types are passed over: {18, 0, 8,
  // 101} gives 0, while {8, 0, 101} gives 8.
  EXPECT_EQ(sdp_choose_payload({4000, "1.1.1.1", {18, 0, 8, 101}}), 0);
  EXPECT_EQ(sdp_choose_payload({4000, "1.1.1.1", {8, 0, 101}}), 8);
  EXPECT_EQ(sdp_choose_payload({4000, "1.1.1.1", {9}}), std::nullopt);
}

TEST(Sdp, TellsMediaThatLetsAudioGoNowhere) {
  const std::pair<SdpInfo, SdpMedia> cases[] = {
      {{30000, "192.168.7.20", {0}}, SdpMedia::usable},
      {{30000, "127.0.0.1", {0}}, SdpMedia::usable},
      {{30000, "2001:db8::1", {0}}, SdpMedia::usable},
      {{0, "192.168.7.20", {0}}, SdpMedia::unusable},
      {{30000, "224.0.0.1", {0}}, SdpMedia::unusable},
      {{30000, "239.255.255.250", {0}}, SdpMedia::unusable},
      {{30000, "255.255.255.255", {0}}, SdpMedia::unusable},
      {{30000, "ff02::1", {0}}, SdpMedia::unusable},
      {{30000, "0.0.0.0", {0}}, SdpMedia::held},
      {{30000, "::", {0}}, SdpMedia::held},
      {{0, "0.0.0.0", {0}}, SdpMedia::unusable},
  };
  for (const auto& [info, media] : cases) {
    EXPECT_EQ(sdp_media(info), media) << info.addr << ":" << info.port;
  }
}

TEST(Sdp, BuildsTheOfferAndTheAnswer) {
  const std::uint8_t offer[] = {8, 0};
  // Type 101 is added by sdp_build itself, since the list passed in holds only 8 and 0. The last
  // argument fills both numbers of the o= line.
  EXPECT_EQ(sdp_build("10.0.0.5", 40000, offer, 1700000000),
            "v=0\r\no=Solvane 1700000000 1700000000 IN IP4 10.0.0.5\r\ns=Solvane\r\n"
            "c=IN IP4 10.0.0.5\r\nt=0 0\r\nm=audio 40000 RTP/AVP 8 0 101\r\n"
            "a=rtpmap:8 PCMA/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\n"
            "a=fmtp:101 0-15\r\na=ptime:20\r\na=sendrecv\r\n");
  const std::uint8_t pcmu[] = {0};
  const auto answer = sdp_build("10.0.0.5", 40002, pcmu, 1);
  EXPECT_NE(answer.find("m=audio 40002 RTP/AVP 0 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:101"),
            std::string::npos);
}

constexpr std::string_view kToken = "abcdefghijklmnopqrstuvwxyz012345";
constexpr std::int64_t kNow = 1'700'000'000;

// Expects a whole header line and parses what follows its first colon. The at() throws if the
// challenge has no nonce, which ends the test there.
std::string nonce_of(std::string_view challenge) {
  return sip_auth_params(challenge.substr(challenge.find(':') + 1)).at("nonce");
}

SipHeaders with_authorization(std::string value) { return {{"authorization", std::move(value)}}; }

// With qop the hash also covers the count, the cnonce and the word auth, so these must equal the
// values written into the header below. Without it the hash is just ha1, nonce and ha2.
std::string answer_for(std::string_view nonce, std::string_view password, bool qop) {
  const std::string ha1 = md5_hex(fmt::format("line1:solvane:{}", password));
  const std::string ha2 = md5_hex("REGISTER:sip:studio");
  const std::string response =
      qop ? md5_hex(fmt::format("{}:{}:00000001:cn:auth:{}", ha1, nonce, ha2))
          : md5_hex(fmt::format("{}:{}:{}", ha1, nonce, ha2));
  return fmt::format(R"(Digest username="line1", realm="solvane", nonce="{}", uri="sip:studio", )"
                     R"(response="{}"{})",
                     nonce, response, qop ? ", qop=auth, nc=00000001, cnonce=\"cn\"" : "");
}

TEST(Digest, ChecksTheRegistrarsNonceAndAnswer) {
  const std::string challenge = sip_digest_challenge(kToken, false, kNow);
  EXPECT_EQ(challenge.find(", stale=true"), std::string::npos);
  EXPECT_NE(sip_digest_challenge(kToken, true, kNow).find(", stale=true"), std::string::npos);
  const std::string nonce = nonce_of(challenge);
  ASSERT_EQ(nonce.substr(0, 8), fmt::format("{:x}", kNow));

  // The last character is swapped for a different one whatever it was, so the nonce is surely
  // altered while its leading time stays readable.
  std::string altered = nonce;
  altered.back() = altered.back() == '0' ? '1' : '0';
  const std::string old = nonce_of(sip_digest_challenge(kToken, false, kNow - 300));
  struct Case {
    SipHeaders headers;
    std::string password;
    DigestOutcome outcome;
  };
  // The nonce is judged before the password: a right answer to an altered or old nonce asks for a
  // new try, not for another password. A nonce lives less than 300 s, so an age of 299 passes and
  // 300 does not. The hugely negative time would overflow a plain subtraction from now. An empty
  // password is refused even when the hash matches, and the user name is compared with its case.
  const Case cases[] = {
      {{}, "secret12", DigestOutcome::challenge},
      {with_authorization(answer_for(nonce, "secret12", true)), "secret12",
       DigestOutcome::accepted},
      {with_authorization(answer_for(nonce, "secret12", false)), "secret12",
       DigestOutcome::accepted},
      {with_authorization(answer_for(nonce, "wrong", true)), "secret12",
       DigestOutcome::wrong_password},
      {with_authorization(answer_for(nonce, "", true)), "", DigestOutcome::wrong_password},
      {with_authorization(answer_for(altered, "secret12", true)), "secret12",
       DigestOutcome::challenge_stale},
      {with_authorization(answer_for(old, "secret12", true)), "secret12",
       DigestOutcome::challenge_stale},
      {with_authorization(
           answer_for(nonce_of(sip_digest_challenge(kToken, false, kNow - 299)), "secret12", true)),
       "secret12", DigestOutcome::accepted},
      {with_authorization(
           answer_for(nonce_of(sip_digest_challenge(kToken, false, -0x7fff'ffff'ffff'ffff)),
                      "secret12", true)),
       "secret12", DigestOutcome::challenge_stale},
      {with_authorization("Digest username=\"line1\""), "secret12", DigestOutcome::challenge_stale},
      {with_authorization(
           replace_all(answer_for(nonce, "secret12", true), "qop=auth", "qop=auth-int")),
       "secret12", DigestOutcome::wrong_password},
      {with_authorization(replace_all(answer_for(nonce, "secret12", true), "username=\"line1\"",
                                      "username=\"LINE1\"")),
       "secret12", DigestOutcome::wrong_password},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sip_check_digest(c.headers, "line1", c.password, kToken, kNow), c.outcome)
        << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST(Digest, ParametersKeepQuotedCommas) {
  // Parameter names are looked up in lower case, so QOP is found as qop. The word auth must stand
  // alone in the list: auth-int merely starts with it.
  const auto params = sip_auth_params(R"(Digest realm="a,b", nonce=plain, QOP="auth,auth-int")");
  EXPECT_EQ(params.at("realm"), "a,b");
  EXPECT_EQ(params.at("nonce"), "plain");
  EXPECT_TRUE(sip_qop_has_auth(params.at("qop")));
  EXPECT_FALSE(sip_qop_has_auth("auth-int"));
}

TEST(Digest, AnswersTheGatewaysChallenge) {
  SipMessage challenge{
      .headers = {{"proxy-authenticate",
                   R"(Digest realm="gw", nonce="n1", qop="auth,auth-int", opaque="op")"}},
      .code = 407};
  const std::string line = sip_answer_challenge(challenge, "line1", "pw", "sip:123@gw", "cn");
  const std::string ha1 = md5_hex("line1:gw:pw");
  const std::string ha2 = md5_hex("INVITE:sip:123@gw");
  EXPECT_EQ(line,
            fmt::format(R"(Proxy-Authorization: Digest username="line1", realm="gw", nonce="n1", )"
                        R"(uri="sip:123@gw", response="{}", algorithm=MD5, qop=auth, nc=00000001, )"
                        R"(cnonce="cn", opaque="op")",
                        md5_hex(fmt::format("{}:n1:00000001:cn:auth:{}", ha1, ha2))));
  // A 401 is answered with Authorization and a 407 with Proxy-Authorization. Without qop in the
  // challenge, the cnonce passed in appears neither in the hash nor in the line.
  challenge = {.headers = {{"www-authenticate", R"(Digest realm="gw", nonce="n1")"}}, .code = 401};
  EXPECT_EQ(sip_answer_challenge(challenge, "line1", "pw", "sip:123@gw", "cn"),
            fmt::format(R"(Authorization: Digest username="line1", realm="gw", nonce="n1", )"
                        R"(uri="sip:123@gw", response="{}", algorithm=MD5)",
                        md5_hex(fmt::format("{}:n1:{}", ha1, ha2))));
}

TEST(Admission, ListsGatewaysAndRegistrations) {
  // Commas, semicolons and spaces all separate entries. Addresses are compared by value, so
  // fe80:0::1 matches fe80::1, whereas the /24 entry admits no address of its range.
  const Json settings{{"allow", "10.9.9.1, 10.9.9.2;10.9.9.3 203.0.113.0/24 fe80::1"},
                      {"lines", {{{"gateway", "198.51.100.7"}}}}};
  const Instant now{};
  LineRegistrations registrations;
  for (const auto* ip : {"10.9.9.1", "10.9.9.2", "10.9.9.3", "198.51.100.7", "fe80:0::1"}) {
    EXPECT_TRUE(phone_source_allowed(settings, ip, registrations, now)) << ip;
  }
  EXPECT_FALSE(phone_source_allowed(settings, "203.0.113.5", registrations, now));
  // A registration admits its source only until it expires: with one second to live, the address
  // passes now and fails two seconds on.
  registrations[1] = Registration{{"203.0.113.5", 5060}, now + 1s};
  EXPECT_TRUE(phone_source_allowed(settings, "203.0.113.5", registrations, now));
  EXPECT_FALSE(phone_source_allowed(settings, "203.0.113.5", registrations, now + 2s));
  EXPECT_TRUE(is_local_ip("192.168.4.4"));
  EXPECT_TRUE(is_local_ip("172.31.0.1"));
  EXPECT_FALSE(is_local_ip("172.32.0.1"));
  EXPECT_TRUE(is_local_ip("fd00::5"));
  EXPECT_FALSE(is_local_ip("2001:db8::1"));
}

}  // namespace
}  // namespace solvane
