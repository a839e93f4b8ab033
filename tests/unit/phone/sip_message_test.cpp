/*
 * Checks SIP text handling from both ends: raw datagrams go into `sip_parse`, and the fields,
 * headers and body that come out are compared with expected values. `request` and `kDialog` supply
 * the shared message text, so most cases vary only the start line or a few headers. Further tests
 * call the header and URI readers directly, compare a built response as exact text, and feed a
 * built request back through the parser. The last test covers phone number clean-up, gateway
 * addresses and date text.
 */
#include "phone/sip_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"

namespace solvane {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// `headers` must bring its own line end after each header, because the CRLF added behind it is the
// empty line that starts the body.
std::string request(std::string_view start, std::string_view headers, std::string_view body = "") {
  return fmt::format("{}\r\n{}\r\n{}", start, headers, body);
}

// Holds five headers, a number that the header limit test counts on.
constexpr std::string_view kDialog =
    "Via: SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKa;rport\r\nFrom: <sip:a@b>;tag=1\r\n"
    "To: <sip:c@d>\r\nCall-ID: x1\r\nCSeq: 1 INVITE\r\n";

// Odd but accepted forms stand beside rejected ones: extra words after the version and a
// lower-case method pass, while a lower-case version, a hyphen in the method or bare LF line ends
// do not. The two header sets without a Via differ in the call ID, so its absence is what fails
// the first. The last case puts a byte that is never valid UTF-8 behind the empty line, so the
// body counts too.
TEST(SipParse, TellsWellFormedMessagesFromOthers) {
  struct Case {
    std::string datagram;
    bool parses;
  };
  const std::string headers(kDialog);
  const Case cases[] = {
      {request("INVITE sip:x@y SIP/2.0 extra", headers), true},
      {request("invite sip:x@y SIP/2.0", headers), true},
      {request("\xc4\xb1nv\xc4\xb1te sip:x@y SIP/2.0", headers), false},
      {request("IN-VITE sip:x@y SIP/2.0", headers), false},
      {request("ABCDEFGHIJKLM sip:x@y SIP/2.0", headers), false},
      {request("INVITE sip:x@y sip/2.0", headers), false},
      {request("INVITE sip:x@y", headers), false},
      {request("SIP/2.0 200", headers), true},
      {request("SIP/2.0 2x0 OK", headers), false},
      {request("SIP/2.0  200 OK", headers), false},
      {"INVITE sip:x@y SIP/2.0\nVia: a\nFrom: a\nTo: b\nCall-ID: c\nCSeq: 1 INVITE\n\n", false},
      {"\r\n\r\n", false},
      {"   ", false},
      {request("OPTIONS sip:x SIP/2.0", headers + "No colon here\r\n"), false},
      {request("OPTIONS sip:x SIP/2.0", "From: a\r\nTo: b\r\nCSeq: 1 OPTIONS\r\n"), false},
      {request("OPTIONS sip:x SIP/2.0", "f: a\r\nt: b\r\ni: c\r\nCSeq: 1 OPTIONS\r\n"), true},
      {request("OPTIONS sip:x SIP/2.0", headers) + "\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sip_parse(c.datagram).has_value(), c.parses) << c.datagram;
}

TEST(SipParse, ReadsStartLineHeadersAndBody) {
  // The short name `v` counts as a Via and `l` as the content length, while `s` stays a header of
  // its own beside Subject. The folded Subject line is joined with a single space, and the length
  // of 4 cuts "abcdefgh" to "abcd".
  const auto message =
      sip_parse(request("SIP/2.0 183 Session Progress",
                        std::string(kDialog) + "v: SIP/2.0/UDP 10.0.0.9\r\n"
                                               "s: kept\r\nSubject: one\r\n  two\r\nl: 4\r\n",
                        "abcdefgh"));
  ASSERT_TRUE(message);
  EXPECT_FALSE(message->is_request);
  EXPECT_EQ(message->code, 183);
  EXPECT_EQ(message->reason, "Session Progress");
  EXPECT_EQ(message->body, "abcd");
  EXPECT_EQ(sip_header(message->headers, "subject"), "one two");
  EXPECT_EQ(sip_header(message->headers, "s"), "kept");
  EXPECT_THAT(
      sip_via_values(message->headers),
      ElementsAre("SIP/2.0/UDP 10.0.0.2:5062;branch=z9hG4bKa;rport", "SIP/2.0/UDP 10.0.0.9"));
}

TEST(SipParse, CutsTheBodyOnlyToAReadableLengthAndTellsWhenBytesAreMissing) {
  struct Case {
    std::string length;
    std::string body;
    std::string kept;
    bool truncated = false;
  };
  // A length beyond the bytes present keeps what came and sets `truncated`: 3 announced with 2
  // received is enough. An unreadable or absent length keeps the whole body without the flag.
  const Case cases[] = {
      {"Content-Length: 99\r\n", "ab", "ab", true},
      {"Content-Length: 3\r\n", "ab", "ab", true},
      {"Content-Length: 2\r\n", "abcd", "ab"},
      {"Content-Length: x\r\n", "ab", "ab"},
      {"", "ab", "ab"},
  };
  for (const Case& c : cases) {
    const auto message =
        sip_parse(request("SIP/2.0 200 OK", std::string(kDialog) + c.length, c.body));
    ASSERT_TRUE(message) << c.length;
    EXPECT_EQ(message->body, c.kept) << c.length;
    EXPECT_EQ(message->truncated, c.truncated) << c.length;
  }
}

TEST(SipParse, AcceptsSixtyHeadersAndNoMore) {
  std::string headers(kDialog);
  // Counting from 5 to 59 adds 55 headers to the five of `kDialog`, which makes exactly 60; the
  // next one tips it over.
  for (int i = 5; i < 60; ++i) headers += fmt::format("X-{}: y\r\n", i);
  EXPECT_TRUE(sip_parse(request("OPTIONS sip:x SIP/2.0", headers)));
  EXPECT_FALSE(sip_parse(request("OPTIONS sip:x SIP/2.0", headers + "X-61: y\r\n")));
}

TEST(SipHeaders, ReadParametersAndUris) {
  // A tag inside the quoted name or inside the angle brackets is not a parameter of the header
  // itself.
  EXPECT_EQ(sip_param("\"A;tag=no\" <sip:a@b;tag=inner>;tag=abc", "tag"), "abc");
  // A parameter without a value reads as empty text, which callers can tell from `nullopt` for an
  // absent one.
  EXPECT_EQ(sip_param("<sip:a@b>;tag", "tag"), "");
  EXPECT_EQ(sip_param("<sip:a@b>;tag = x", "tag"), std::nullopt);
  EXPECT_EQ(sip_param("<sip:a@b;tag=inner>", "tag"), std::nullopt);
  EXPECT_EQ(sip_param("<sip:a@b>;EXPIRES=\"60\"", "expires"), "60");
  EXPECT_EQ(sip_uri_of("\"Ann\" <sip:+44@gw;user=phone>;tag=1"), "sip:+44@gw;user=phone");
  // Without angle brackets the parameters belong to the header, so they are cut from the URI;
  // inside brackets they stay.
  EXPECT_EQ(sip_uri_of(" sip:123@gw;tag=x"), "sip:123@gw");
  EXPECT_EQ(sip_uri_user("sip:+4412@gw;user=phone"), "+4412");
  EXPECT_EQ(sip_uri_user("tel:5551234;phone-context=x"), "5551234");
  EXPECT_EQ(sip_uri_user("line1"), "line1");
}

TEST(SipHeaders, EchoesViasWithTheRealSource) {
  const Endpoint source{"10.0.0.2", 6000};
  // Only an empty `rport` asks for the source: it takes port 6000, not the 5062 that the Via
  // names, and `received` follows it directly. A Via with a filled `rport`, or with none, comes
  // back unchanged.
  EXPECT_EQ(sip_via_echo("SIP/2.0/UDP 10.0.0.2:5062;rport;branch=z9", source),
            "SIP/2.0/UDP 10.0.0.2:5062;rport=6000;received=10.0.0.2;branch=z9");
  EXPECT_EQ(sip_via_echo("SIP/2.0/UDP h;rport=5;branch=z9", source),
            "SIP/2.0/UDP h;rport=5;branch=z9");
  EXPECT_EQ(sip_via_echo("SIP/2.0/UDP h;branch=z9", source), "SIP/2.0/UDP h;branch=z9");
}

TEST(SipBuild, ResponseKeepsTheRequestsTagAndCountsTheBody) {
  const auto invite =
      sip_parse(request("INVITE sip:x SIP/2.0",
                        "Via: a;rport\r\nVia: b\r\nFrom: f\r\nTo: <sip:t>;tag=have\r\n"
                        "Call-ID: c\r\nCSeq: 7 INVITE\r\n"));
  // The To header already has a tag, so "new" must not appear. Only the topmost Via has an `rport`
  // to fill, and both keep their order.
  const std::string text = sip_response_text(invite->headers, {"1.2.3.4", 9},
                                             {.code = 486, .reason = "Busy Here", .to_tag = "new"});
  EXPECT_EQ(text,
            "SIP/2.0 486 Busy Here\r\nVia: a;rport=9;received=1.2.3.4\r\nVia: b\r\nFrom: f\r\n"
            "To: <sip:t>;tag=have\r\nCall-ID: c\r\nCSeq: 7 INVITE\r\nServer: Kestrava Solvane\r\n"
            "Allow: INVITE, ACK, CANCEL, BYE, OPTIONS, INFO, NOTIFY\r\nContent-Length: 0\r\n\r\n");
  // Round trip: what the builder writes has to satisfy the parser, and the five body bytes must
  // survive the length header.
  const auto parsed = sip_parse(sip_request_text({.method = "INVITE",
                                                  .uri = "sip:1@g",
                                                  .branch = "z9hG4bKx",
                                                  .from = "f",
                                                  .to = "t",
                                                  .call_id = "c",
                                                  .cseq = 3,
                                                  .contact = "<sip:u@h:5>",
                                                  .body = "v=0\r\n"},
                                                 "10.1.1.1", 5060));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(sip_header(parsed->headers, "cseq"), "3 INVITE");
  EXPECT_EQ(sip_header(parsed->headers, "content-type"), "application/sdp");
  EXPECT_EQ(parsed->body, "v=0\r\n");
}

TEST(PhoneNumbers, CleanAndMatch) {
  EXPECT_EQ(phone_clean_number(" +44 (0)20-7946 0958#"), "+4402079460958#");
  // Thirty digits are cut to 24, keeping the front.
  EXPECT_EQ(phone_clean_number(std::string(30, '7')), std::string(24, '7'));
  // The key is the last nine digits, so 442079460958123 gives 460958123; a shorter number is its
  // own key.
  EXPECT_EQ(phone_number_key("+44 20 7946 0958 123"), "460958123");
  EXPECT_EQ(phone_number_key("1234"), "1234");
  EXPECT_EQ(phone_line_label(Json{{"lines", {{{"name", ""}}}}}, 0), "Line 1");
  EXPECT_EQ(sip_gateway_addr("sip:user@10.1.2.3;transport=udp"), (Endpoint{"10.1.2.3", 5060}));
  EXPECT_EQ(sip_gateway_addr("sip:x@10.1.2.3:5070"), (Endpoint{"10.1.2.3", 5070}));
  EXPECT_EQ(sip_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

}  // namespace
}  // namespace solvane
