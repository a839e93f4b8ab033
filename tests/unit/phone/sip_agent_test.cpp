/*
 * Drives SipAgent without a network: tests hand it parsed messages through dispatch and commands
 * through act, then move a ManualClock and call housekeeping to run its timers. What the agent
 * sends collects in one FakeSocket per port, and sent() parses and empties the SIP one, so a test
 * looks at one step at a time. Most tests begin with register_gateway, because the lines have no
 * fixed gateway address and calls need a known one. The slots in PhoneShared show what the media
 * side was told, while the station's store, log and events show what the studio sees. One test
 * runs phone_sip_thread itself, with time moved by the hook in FakeSocket::receive.
 */
#include "phone/sip_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <map>

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"
#include "phone/phone_media.h"
#include "phone/sip_thread.h"
#include "store/store.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

/// Keeps what is sent; a port can be made busy.
class FakeSocket final : public UdpSocket {
 public:
  explicit FakeSocket(std::uint16_t port) : port_(port) {}
  std::uint16_t local_port() const override { return port_; }
  Result<> send_to(std::string_view bytes, const Endpoint& to) override {
    sent.emplace_back(std::string(bytes), to);
    return {};
  }
  // No datagram ever arrives this way. The hook is where a test moves the clock, since a loop that
  // waits here would otherwise see time stand still.
  std::optional<Datagram> receive(Duration wait) override {
    if (waiting) waiting(wait);
    return std::nullopt;
  }
  // Bytes and destination in order of sending. The entries stay until a test clears them, directly
  // or through sent().
  std::vector<std::pair<std::string, Endpoint>> sent;
  /// Stands for the time a receive waits in vain.
  std::function<void(Duration)> waiting;

 private:
  std::uint16_t port_;
};

const Endpoint kGateway{"192.168.7.20", 5060};
// The number is written with spaces on purpose: the agent is expected to store it as
// +442079460958. The tag f1 returns in the messages that in_call builds.
constexpr std::string_view kAnn = "\"Ann Smith\" <sip:+44 20 7946 0958@gw>;tag=f1";
/// Where the gateway's offers and answers ask for the caller's audio.
constexpr std::string_view kCallerMedia = "c=IN IP4 192.168.7.20\r\nm=audio 30000";

Json phones(bool enabled = true, std::uint16_t port = 5060) {
  return {{"enabled", enabled},
          {"port", port},
          {"rtpBase", 40000},
          {"allow", ""},
          {"ringSeconds", 60},
          {"waitingHears", "program"},
          {"lines",
           {{{"name", "Studio line"}, {"user", "line1"}, {"gateway", ""}, {"prefix", "9"}},
            {{"name", ""}, {"user", "line2"}, {"gateway", ""}, {"prefix", ""}}}}};
}

class SipAgentTest : public ::testing::Test {
 protected:
  SipAgentTest() { agent.reload(phones()); }

  // The callbacks capture the fixture, so a change to passwords, live, busy_ports or lookup_time
  // takes effect at the agent's next call, with no reload.
  PhoneLinks links() {
    return PhoneLinks{
        .store = *station.store,
        .notifier = station.notifier,
        .clock = clock,
        .password = [this](std::size_t line) { return passwords[line]; },
        .strip_live = [this](std::size_t line) { return live[line]; },
        .set_strip_live = [this](std::size_t line, bool on) { live[line] = on; },
        .ensure_strip = [](std::size_t, const std::string&) {},
        .add_input = [](std::size_t, RingConsumer) {},
        .bind_udp = [this](std::uint16_t port) -> Result<std::shared_ptr<UdpSocket>> {
          // Stands in for a bind that fails, which a test arranges by adding the port to
          // busy_ports before it reloads the agent.
          if (busy_ports.contains(port)) return fail("Address already in use");
          auto socket = std::make_shared<FakeSocket>(port);
          // The map shares ownership with the agent, so what a socket sent can still be read after
          // the agent has let go of it.
          sockets[port] = socket;
          return std::shared_ptr<UdpSocket>(socket);
        },
        .local_ip =
            [this](const Endpoint&) {
              // Time passes in the middle of building a message, not before or after it. The test
              // of the resend times depends on this.
              clock.advance(lookup_time);
              return std::string("192.168.7.1");
            },
        .resolve = sip_gateway_addr,
        .pause = [](Duration) {},
    };
  }

  // Bound to port 5060 whatever the current settings say. The at() throws if the agent never bound
  // that port.
  FakeSocket& sip() { return *sockets.at(5060); }
  /// What the studio sent since the last look, as parsed messages.
  std::vector<SipMessage> sent() {
    // Whatever the agent sends must be readable by the same parser. A text that is not fails the
    // test and is left out of the list.
    std::vector<SipMessage> messages;
    for (auto& [text, to] : sip().sent) {
      auto parsed = sip_parse(text);
      EXPECT_TRUE(parsed) << text;
      if (parsed) messages.push_back(std::move(*parsed));
    }
    // Tests call sent() and ignore the result just for this clearing, so that at(0) afterwards is
    // the first message of the next step and not a leftover.
    sip().sent.clear();
    return messages;
  }
  // Goes straight to dispatch, past the socket. The source address is the argument, independent of
  // the Via and Contact in the text, which always name 192.168.7.20.
  DispatchOutcome deliver(const std::string& text, const Endpoint& from = kGateway) {
    const auto message = sip_parse(text);
    EXPECT_TRUE(message) << text;
    return agent.dispatch(*message, from);
  }
  // The extra text lands right before Content-Length, so it must be whole header lines with their
  // line ends. The cseq number is also part of the branch, which makes the second REGISTER a new
  // transaction and not a copy of the first.
  std::string register_text(std::string_view user, std::string_view extra = "", int cseq = 1) {
    return fmt::format(
        "REGISTER sip:192.168.7.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
        "192.168.7.20:5060;branch=z9hG4bKr{0};rport\r\n"
        "From: <sip:{1}@192.168.7.1>;tag=g1\r\nTo: <sip:{1}@192.168.7.1>\r\nCall-ID: reg-{1}\r\n"
        "CSeq: {0} REGISTER\r\nContact: <sip:{1}@192.168.7.20:5060>\r\n{2}Content-Length: "
        "0\r\n\r\n",
        cseq, user, extra);
  }
  /// Registers line 1's gateway with the right password.
  void register_gateway(std::string_view expires = "Expires: 600\r\n") {
    // The first REGISTER carries no password and is sent only to draw a challenge. Its nonce then
    // goes into the answer, which uses the shorter hash without qop.
    deliver(register_text("line1"));
    const auto challenge = sent().at(0);
    const std::string nonce =
        sip_auth_params(sip_header_or_empty(challenge.headers, "www-authenticate")).at("nonce");
    const std::string ha1 = md5_hex("line1:solvane:" + passwords[0]);
    const std::string ha2 = md5_hex("REGISTER:sip:192.168.7.1");
    const std::string auth = fmt::format(
        "Authorization: Digest username=\"line1\", realm=\"solvane\", nonce=\"{}\", "
        "uri=\"sip:192.168.7.1\", response=\"{}\", algorithm=MD5\r\n",
        nonce, md5_hex(fmt::format("{}:{}:{}", ha1, nonce, ha2)));
    // The 200 for this request stays in the socket. A test that wants to look at later messages by
    // position must empty it first or count it in.
    EXPECT_EQ(deliver(register_text("line1", fmt::format("{}{}", auth, expires), 2)),
              DispatchOutcome::good);
  }
  std::string invite_text(std::string_view call_id, std::string_view types = "0 8 101",
                          std::string_view from = kAnn, std::string_view user = "line1",
                          std::string_view media = kCallerMedia) {
    // The media text has to end with the port, as the profile and the types are appended here.
    // Content-Length is computed from the result, so changes to the media keep the message whole.
    const std::string sdp = fmt::format("v=0\r\n{} RTP/AVP {}\r\n", media, types);
    return fmt::format(
        "INVITE sip:{4}@192.168.7.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
        "192.168.7.20:5060;branch=z9hG4bKi;rport\r\n"
        "From: {0}\r\nTo: <sip:{4}@192.168.7.1>\r\nCall-ID: {1}\r\nCSeq: 101 INVITE\r\n"
        "Contact: <sip:gw@192.168.7.20:5060>\r\nContent-Length: {2}\r\n\r\n{3}",
        from, call_id, sdp.size(), sdp, user);
  }
  // The To tag is the fixed x and not the one the agent handed out, so the call is picked out by
  // its Call-ID.
  std::string in_call(std::string_view method, std::string_view call_id, std::string_view cseq) {
    return fmt::format(
        "{} sip:solvane@192.168.7.1 SIP/2.0\r\nVia: SIP/2.0/UDP "
        "192.168.7.20:5060;branch=z9hG4bKb\r\n"
        "From: <sip:gw@192.168.7.20>;tag=f1\r\nTo: <sip:line1@192.168.7.1>;tag=x\r\nCall-ID: {}\r\n"
        "CSeq: {}\r\nContent-Length: 0\r\n\r\n",
        method, call_id, cseq);
  }
  std::string response_to(const SipMessage& request, std::uint16_t code, std::string_view reason,
                          std::string_view extra = "", std::string_view body = "") {
    // From, To, Call-ID and CSeq are copied from the request, with a tag added to To. The Via is a
    // dummy, so the agent has to match the response by the other headers. As CSeq names the
    // method, an answer to a CANCEL cannot pass for one to the INVITE.
    return fmt::format(
        "SIP/2.0 {} {}\r\nVia: x\r\nFrom: {}\r\nTo: {};tag=gwtag\r\nCall-ID: {}\r\n"
        "CSeq: {}\r\n{}Content-Length: {}\r\n\r\n{}",
        code, reason, sip_header_or_empty(request.headers, "from"),
        sip_header_or_empty(request.headers, "to"), sip_header_or_empty(request.headers, "call-id"),
        sip_header_or_empty(request.headers, "cseq"), extra, body.size(), body);
  }
  // Lines count from zero here, so 0 is the studio line. The name Producer shows up in the call
  // log when a call is hung up.
  PhoneReply act(std::size_t line, std::string act_name, std::string number = "") {
    return agent.act(
        {.line = line, .act = std::move(act_name), .number = std::move(number), .by = "Producer"});
  }
  Json call_log() { return store_get(*station.store, Doc::producer, "callLog"); }

  TestStation station;
  ManualClock clock;
  std::array<std::string, 4> passwords{"secret-one", "", "", ""};
  // Written by the agent through set_strip_live and by tests that act as someone at the mixer
  // switching the strip off.
  std::array<bool, 4> live{};
  /// How long finding this computer's address towards a peer takes.
  std::chrono::milliseconds lookup_time{0};
  std::set<std::uint16_t> busy_ports;
  std::map<std::uint16_t, std::shared_ptr<FakeSocket>> sockets;
  PhoneShared shared;
  // Must stay the last member: its constructor calls links(), which refers to the station and the
  // clock, and it keeps using the fields above until it is destroyed, which happens before theirs.
  SipAgent agent{shared, links()};
};

TEST_F(SipAgentTest, RegistrarAnswersEachRegister) {
  struct Case {
    std::string text;
    Endpoint from;
    std::optional<std::uint16_t> answer;
    DispatchOutcome outcome;
  };
  const Endpoint outside{"203.0.113.9", 5060};
  // The nonce is made with the agent's own token and the current time in seconds, so the response
  // 00 is all that is wrong. With an invalid nonce the answer would be a new 401 and not the 403.
  // The substr(18) skips the header name, its colon and the space.
  const std::string wrong =
      "Authorization: Digest username=\"line1\", nonce=\"" +
      sip_auth_params(
          sip_digest_challenge(agent.run_token(), false, clock.wall() / 1000).substr(18))
          .at("nonce") +
      "\", uri=\"sip:x\", response=\"00\"\r\n";
  // A missing or invalid nonce counts as neutral, as an honest phone starts that way, while an
  // unknown user or a wrong password counts as bad. User names are compared with their case. An
  // outside address gets no answer at all.
  const Case cases[] = {
      {register_text("line1"), kGateway, 401, DispatchOutcome::neutral},
      {register_text("nobody"), kGateway, 404, DispatchOutcome::bad},
      {register_text("LINE1"), kGateway, 404, DispatchOutcome::bad},
      {register_text("line1", wrong), kGateway, 403, DispatchOutcome::bad},
      {register_text("line1", "Authorization: Digest username=\"line1\", nonce=\"abc\"\r\n"),
       kGateway, 401, DispatchOutcome::neutral},
      {register_text("line1"), outside, std::nullopt, DispatchOutcome::neutral},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deliver(c.text, c.from), c.outcome) << c.text;
    const auto answers = sent();
    // The count matters as much as the code: it proves the silence towards the outside address,
    // and that no request is answered twice.
    ASSERT_EQ(answers.size(), c.answer ? 1U : 0U) << c.text;
    if (c.answer) {
      EXPECT_EQ(answers[0].code, *c.answer) << c.text;
    }
  }
  EXPECT_THAT(station.log_messages(),
              testing::Contains("Wrong password from 192.168.7.20 for Studio line"));
}

TEST_F(SipAgentTest, RegistrationIsGrantedCappedAndRemoved) {
  register_gateway("Expires: 86400\r\n");
  const auto granted = sent().at(0);
  EXPECT_EQ(granted.code, 200);
  EXPECT_EQ(sip_header(granted.headers, "expires"), "7200");
  EXPECT_EQ(sip_header(granted.headers, "contact"), "<sip:line1@192.168.7.20:5060>;expires=7200");
  ASSERT_TRUE(agent.registrations()[0]);
  // The wish for 86400 s is cut to 7200, and the agent keeps the entry 30 s longer than it told
  // the gateway: 7200 + 30 = 7230.
  EXPECT_EQ(agent.registrations()[0]->expires_at, clock.now() + 7230s);
  EXPECT_THAT(station.log_messages(),
              testing::Contains("Studio line connected (gateway 192.168.7.20)"));
  // Expires 0 still needs the right password, and removes the registration at once without the
  // extra 30 s.
  register_gateway("Expires: 0\r\n");
  EXPECT_EQ(sip_header(sent().at(0).headers, "expires"), "0");
  EXPECT_FALSE(agent.registrations()[0]);
}

TEST_F(SipAgentTest, AnUnregisteredSourceGetsNoAnswerToACall) {
  // The address is on the local network, which is enough to be offered a challenge for REGISTER
  // but not to place a call. Not even a refusal is sent.
  deliver(invite_text("c1"));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(agent.calls()[0].state, LineState::idle);
}

TEST_F(SipAgentTest, AnIncomingCallRingsIsAnsweredAndHungUpByTheCaller) {
  register_gateway();
  sent();
  deliver(invite_text("c1"));
  auto answers = sent();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0].code, 100);
  EXPECT_EQ(answers[1].code, 180);
  // The tag made for the 180 identifies the call from here on, so it is kept to compare with later
  // answers.
  const std::string tag = *sip_param(sip_header_or_empty(answers[1].headers, "to"), "tag");
  const LineCall& line = agent.calls()[0];
  EXPECT_EQ(line.state, LineState::ringing);
  EXPECT_EQ(line.call->number, "+442079460958");
  EXPECT_EQ(line.call->caller_name, "Ann Smith");
  ASSERT_EQ(station.events("phoneRing").size(), 1U);
  EXPECT_EQ(station.events("phoneRing")[0]["lineName"], "Studio line");

  // The same INVITE again is a copy sent by a gateway that missed the answer. It gets the 180 once
  // more with the same tag, and no second call is set up.
  deliver(invite_text("c1"));
  answers = sent();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].code, 180);
  EXPECT_EQ(sip_param(sip_header_or_empty(answers[0].headers, "to"), "tag"), tag);

  EXPECT_EQ(act(0, "air").error(), "Answer the call first");
  ASSERT_TRUE(act(0, "answer"));
  answers = sent();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].code, 200);
  // The caller offered 0, 8 and 101. The answer names just one codec, the first that fits, plus
  // 101 for the keys.
  EXPECT_THAT(answers[0].body, HasSubstr("m=audio 40000 RTP/AVP 0 101\r\n"));
  // The caller's empty rport is filled with the port the request came from, and received is added
  // with the address.
  EXPECT_EQ(sip_header(answers[0].headers, "via"),
            "SIP/2.0/UDP 192.168.7.20:5060;branch=z9hG4bKi;rport=5060;received=192.168.7.20");
  EXPECT_EQ(shared.slots[0].lock()->peer, (Endpoint{"192.168.7.20", 30000}));
  EXPECT_TRUE(shared.slots[0].lock()->active);
  EXPECT_EQ(store_get(*station.store, Doc::producer, "callers")[0]["status"], "screening");

  // The first copy is due half a second after the 200, so 600 ms is just past it. Only the ACK
  // stops the copies, which the silent five seconds below confirm.
  clock.advance(600ms);
  agent.housekeeping();
  EXPECT_EQ(sent().size(), 1U) << "the unacknowledged 200 is sent again";
  deliver(in_call("ACK", "c1", "101 ACK"));
  clock.advance(5s);
  agent.housekeeping();
  EXPECT_EQ(sent().size(), 0U);

  ASSERT_TRUE(act(0, "air"));
  EXPECT_TRUE(live[0]);
  EXPECT_EQ(store_get(*station.store, Doc::producer, "callers")[0]["status"], "solvane");
  // Switching the strip off at the mixer is noticed by the next housekeeping. It takes the caller
  // off air but does not end the call.
  live[0] = false;
  agent.housekeeping();
  EXPECT_EQ(agent.calls()[0].mode, LineMode::ready);

  // A BYE from the caller must undo everything the call set up: the line, the audio slot and the
  // entry in the callers list. The log keeps the only trace.
  deliver(in_call("BYE", "c1", "102 BYE"));
  EXPECT_EQ(sent().at(0).code, 200);
  EXPECT_EQ(agent.calls()[0].state, LineState::idle);
  EXPECT_EQ(agent.calls()[0].last, "Caller hung up");
  EXPECT_FALSE(shared.slots[0].lock()->active);
  const Json log = call_log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0]["status"], "done");
  EXPECT_EQ(log[0]["notes"], "Caller hung up");
  EXPECT_TRUE(store_get(*station.store, Doc::producer, "callers").empty());
}

TEST_F(SipAgentTest, IncomingCallsAreRefusedWhenNoLineOrCodecFits) {
  register_gateway();
  sent();
  // Type 9 is the sole offer and is not supported, so the call is refused with 488 before any line
  // rings.
  deliver(invite_text("c9", "9"));
  EXPECT_EQ(sent().at(0).code, 488);
  deliver(invite_text("c1"));
  sent();
  deliver(invite_text("c2"));
  EXPECT_EQ(sent().at(0).code, 486) << "the line that the call names is busy";
  deliver(invite_text("c2", "8", "<sip:0161@gw>;tag=2", "line2"));
  // A name that fits no line is refused as busy here because neither line is free.
  deliver(invite_text("c3", "8", "<sip:0162@gw>;tag=3", "nobody"));
  EXPECT_EQ(sent().at(2).code, 486) << "both lines are ringing";
  // A CANCEL calls for two answers: 200 for itself and 487 for the INVITE that it ends. The line
  // then counts a missed call.
  deliver(in_call("CANCEL", "c1", "101 CANCEL"));
  const auto answers = sent();
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0].code, 200);
  EXPECT_EQ(answers[1].code, 487);
  EXPECT_EQ(agent.calls()[0].missed, 1U);
  EXPECT_EQ(agent.calls()[0].last, "Missed call");
  ASSERT_TRUE(act(1, "reject"));
  EXPECT_EQ(sent().at(0).code, 486);
  EXPECT_EQ(call_log()[1]["notes"], "Rejected");
}

TEST_F(SipAgentTest, MediaThatLetsAudioGoNowhereIsRefusedOnEveryPath) {
  register_gateway();
  // Works on the same PhoneShared as the agent, so one tick shows where audio really goes after
  // each SIP step.
  PhoneMedia media(shared);
  FakeSocket& rtp = *sockets.at(40000);
  // Where one tick of the media thread sends line 1's audio; empty for nowhere.
  const auto audio_goes_to = [&] {
    // Cleared before each tick, so that a packet from an earlier step is not taken for a current
    // one.
    rtp.sent.clear();
    media.tick({}, clock.now());
    return rtp.sent.empty() ? std::string() : endpoint_text(rtp.sent.back().second);
  };
  struct Case {
    std::string media;
    /// The old way of holding a call, which a new offer inside a call may still make.
    bool hold = false;
  };
  // Port 0, two multicast addresses, broadcast and the hold address. Only the last is acceptable,
  // and only in a new offer within a call that is already up.
  const Case cases[] = {
      {"c=IN IP4 192.168.7.20\r\nm=audio 0"},      {"c=IN IP4 224.0.0.1\r\nm=audio 30000"},
      {"c=IN IP4 239.1.2.3/16\r\nm=audio 30000"},  {"c=IN IP4 255.255.255.255\r\nm=audio 30000"},
      {"c=IN IP4 0.0.0.0\r\nm=audio 30000", true},
  };
  const std::string caller = "192.168.7.20:30000";
  for (const Case& c : cases) {
    sent();
    // First path, a new call: the 488 is the single answer, so neither a 100 nor a 180 came before
    // it.
    deliver(invite_text("new", "0 8 101", kAnn, "line1", c.media));
    auto answers = sent();
    ASSERT_EQ(answers.size(), 1U) << c.media;
    EXPECT_EQ(answers[0].code, 488) << c.media;
    EXPECT_EQ(agent.calls()[0].state, LineState::idle) << c.media;

    // Second path, a new offer inside a running call. The call is set up with good media first,
    // which gives the refused offer something to leave unchanged.
    deliver(invite_text("up"));
    ASSERT_TRUE(act(0, "answer"));
    deliver(in_call("ACK", "up", "101 ACK"));
    EXPECT_EQ(audio_goes_to(), caller);
    sent();
    deliver(invite_text("up", "0 8 101", kAnn, "line1", c.media));
    EXPECT_EQ(sent().at(0).code, c.hold ? 200 : 488) << c.media;
    EXPECT_EQ(audio_goes_to(), c.hold ? "" : caller)
        << c.media << ": a refused offer leaves the call as it was";
    ASSERT_TRUE(act(0, "hangup"));

    sent();
    // Third path, an outgoing call, where the bad address comes in the gateway's answers. The hold
    // address is no exception here, because the call has no earlier audio address to return to.
    ASSERT_TRUE(act(0, "dial", "0123456"));
    const SipMessage invite = sent().at(0);
    const std::string sdp = fmt::format("v=0\r\n{} RTP/AVP 0\r\n", c.media);
    deliver(response_to(invite, 183, "Session Progress", "", sdp));
    EXPECT_FALSE(shared.slots[0].lock()->peer) << c.media << ": no early media from there";
    // A 200 cannot be refused, as the gateway already regards the call as up. It has to be
    // acknowledged first and then ended with a BYE.
    deliver(response_to(invite, 200, "OK", "Contact: <sip:gw@192.168.7.20:5060>\r\n", sdp));
    answers = sent();
    ASSERT_EQ(answers.size(), 3U) << c.media << ": an ACK, then the BYE and its copy";
    EXPECT_EQ(answers[0].method, "ACK");
    EXPECT_EQ(answers[1].method, "BYE");
    EXPECT_EQ(agent.calls()[0].state, LineState::idle) << c.media;
    EXPECT_EQ(agent.calls()[0].last, "The gateway answered with no address to send audio to");
    EXPECT_EQ(audio_goes_to(), "") << c.media;
    deliver(response_to(invite, 200, "OK", "Contact: <sip:gw@192.168.7.20:5060>\r\n", sdp));
    EXPECT_EQ(sent().size(), 1U) << c.media << ": a copy of the answer only gets its ACK";
  }
}

TEST_F(SipAgentTest, AMessageCutOnItsWayIsNotRead) {
  register_gateway();
  ASSERT_TRUE(act(0, "dial", "0123456"));
  // The 200 for the registration is still in the socket, so the INVITE is the second message.
  const SipMessage invite = sent().at(1);
  const auto cut = [](std::string text) {
    // Puts a 9 in front of the length, so 0 becomes 90 and the header promises more bytes than the
    // message has.
    return replace_all(text, "Content-Length: ", "Content-Length: 9");
  };
  struct Case {
    std::string text;
    Endpoint from;
    std::optional<std::uint16_t> answer;
  };
  // A damaged request gets a 400 if its source may talk to the agent, and silence otherwise. An
  // ACK or a response never gets an answer, whatever its state.
  const Case cases[] = {
      {cut(invite_text("c1")), kGateway, 400},
      {cut(invite_text("c1")), {"203.0.113.9", 5060}, std::nullopt},
      {cut(register_text("line2")), {"192.168.9.9", 5060}, 400},
      {cut(in_call("ACK", "c1", "101 ACK")), kGateway, std::nullopt},
      {cut(response_to(invite, 200, "OK")), kGateway, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deliver(c.text, c.from), DispatchOutcome::neutral) << c.text;
    const auto answers = sent();
    ASSERT_EQ(answers.size(), c.answer ? 1U : 0U) << c.text;
    if (c.answer) {
      EXPECT_EQ(answers[0].code, *c.answer) << c.text;
    }
  }
  EXPECT_EQ(agent.calls()[0].state, LineState::calling) << "the cut answer was not taken";
  EXPECT_EQ(agent.calls()[1].state, LineState::idle);
}

TEST_F(SipAgentTest, CallerNamesComeFromTheDisplayNameOnly) {
  register_gateway();
  struct Case {
    std::string from;
    std::string name;
  };
  // A bare address has no display name, and one that is merely a number says nothing more than the
  // number itself, so both leave the name empty.
  const Case cases[] = {{"sip:5551234567@gw;tag=x", ""},
                        {"\"+441234\" <sip:441234@gw>;tag=x", ""},
                        {"Bob <sip:5551234567@gw>;tag=x", "Bob"}};
  for (const Case& c : cases) {
    // The first two cases share the Call-ID n, which works because each call is rejected before
    // the next one comes.
    deliver(invite_text("n" + c.name, "0", c.from));
    EXPECT_EQ(agent.calls()[0].call->caller_name, c.name) << c.from;
    ASSERT_TRUE(act(0, "reject"));
  }
}

TEST_F(SipAgentTest, AnOutgoingCallIsChallengedAnsweredAndHungUp) {
  register_gateway();
  sent();
  EXPECT_EQ(act(0, "dial", "12").error(), "Type a phone number");
  EXPECT_EQ(act(1, "dial", "0123456").error(),
            "The gateway for this line is not connected. Check that it is switched on and logged "
            "in to Solvane (Settings › Phone lines).");
  ASSERT_TRUE(act(0, "dial", "(0161) 496-0000"));
  EXPECT_EQ(act(0, "dial", "0123456").error(), "Studio line is busy");
  auto invite = sent().at(0);
  // Only the digits are kept, and the prefix goes first: (0161) 496-0000 becomes 01614960000 and,
  // with the 9, 901614960000.
  EXPECT_EQ(invite.uri, "sip:901614960000@192.168.7.20:5060");
  EXPECT_THAT(invite.body, HasSubstr("RTP/AVP 8 0 101"));
  EXPECT_EQ(agent.calls()[0].state, LineState::calling);

  // Two challenges in a row are each answered. The refused INVITE gets its ACK, and the retry
  // takes the next number, 2 in the first round and 3 in the second.
  for (int round = 0; round < 2; ++round) {
    deliver(response_to(invite, 407, "Proxy Authentication Required",
                        "Proxy-Authenticate: Digest realm=\"gw\", nonce=\"n\", qop=\"auth\"\r\n"));
    const auto retry = sent();
    ASSERT_EQ(retry.size(), 2U);
    EXPECT_EQ(retry[0].method, "ACK");
    EXPECT_EQ(retry[1].method, "INVITE");
    EXPECT_EQ(sip_header(retry[1].headers, "cseq"), fmt::format("{} INVITE", round + 2));
    EXPECT_THAT(sip_header_or_empty(retry[1].headers, "proxy-authorization"),
                StartsWith("Digest username=\"line1\""));
    invite = retry[1];
  }
  deliver(response_to(invite, 180, "Ringing"));
  EXPECT_EQ(agent.calls()[0].state, LineState::alerting);
  // The audio address .21 differs from the gateway's .20, which shows that the slot follows the
  // SDP and not the source of the message.
  const std::string sdp = "v=0\r\nc=IN IP4 192.168.7.21\r\nm=audio 31000 RTP/AVP 0\r\n";
  deliver(response_to(invite, 200, "OK", "Contact: <sip:gw@192.168.7.20:5060>\r\n", sdp));
  auto acks = sent();
  ASSERT_EQ(acks.size(), 1U);
  EXPECT_EQ(acks[0].method, "ACK");
  EXPECT_EQ(agent.calls()[0].state, LineState::up);
  EXPECT_EQ(shared.slots[0].lock()->pt, 0);
  EXPECT_EQ(shared.slots[0].lock()->expect_ip, "192.168.7.21");

  // Both come too late for a call that is up. The 183 is ignored and the 486 gets just an ACK, so
  // neither changes the state.
  deliver(response_to(invite, 183, "Session Progress"));
  deliver(response_to(invite, 486, "Busy Here"));
  EXPECT_EQ(sent().size(), 1U) << "a late failure is acknowledged";
  EXPECT_EQ(agent.calls()[0].state, LineState::up);

  ASSERT_TRUE(act(0, "hangup"));
  const auto byes = sent();
  ASSERT_EQ(byes.size(), 2U);
  EXPECT_EQ(byes[0].method, "BYE");
  // Three INVITEs used the numbers 1 to 3, so the BYE is 4. It goes to the Contact from the 200,
  // not to the number that was dialled.
  EXPECT_EQ(sip_header(byes[0].headers, "cseq"), "4 BYE");
  EXPECT_EQ(byes[0].uri, "sip:gw@192.168.7.20:5060");
  EXPECT_EQ(call_log()[0]["notes"], "Ended by Producer");
  EXPECT_EQ(call_log()[0]["direction"], "out");
}

TEST_F(SipAgentTest, FailuresEndTheOutgoingCallWithTheirText) {
  register_gateway();
  struct Case {
    std::uint16_t code;
    std::string reason;
    std::string text;
  };
  // Some codes have a text of their own for the studio. A code without one, such as 502, shows its
  // number and the gateway's reason.
  const Case cases[] = {
      {486, "Busy Here", "Busy"},
      {503, "Service Unavailable", "No network on that SIM"},
      {502, "Bad Gateway", "Call failed (502 Bad Gateway)"},
      {487, "Request Terminated", "Cancelled"},
      {403, "Forbidden", "The gateway refused the call (check the line password)"}};
  for (const Case& c : cases) {
    sent();
    ASSERT_TRUE(act(0, "dial", "0123456"));
    deliver(response_to(sent().at(0), c.code, c.reason));
    EXPECT_EQ(sent().at(0).method, "ACK");
    EXPECT_EQ(agent.calls()[0].state, LineState::idle);
    EXPECT_EQ(agent.calls()[0].last, c.text);
  }
}

TEST_F(SipAgentTest, TimersGiveUpAndEndUnansweredCalls) {
  register_gateway("Expires: 3600\r\n");
  sent();
  ASSERT_TRUE(act(0, "dial", "0123456"));
  int sends = 0;
  // 140 steps of 250 ms make 35 s without any answer from the gateway, enough for the agent to
  // give up.
  for (int step = 0; step < 140; ++step) {
    clock.advance(250ms);
    agent.housekeeping();
    sends += static_cast<int>(sent().size());
  }
  EXPECT_EQ(agent.calls()[0].state, LineState::idle);
  EXPECT_EQ(call_log()[0]["notes"], "Gateway did not respond");
  // The first INVITE is counted too. Waits that kept doubling from half a second would give copies
  // at 0.5, 1.5, 3.5, 7.5, 15.5 and 31.5 s, seven messages in all, so reaching ten needs waits
  // that stop growing.
  EXPECT_GE(sends, 10);

  ASSERT_TRUE(act(0, "dial", "0123456"));
  const auto invite = sent().at(0);
  deliver(response_to(invite, 180, "Ringing"));
  // One second beyond the ringSeconds of 60. As the phone was already ringing, the agent sends a
  // CANCEL and logs no answer instead of a silent gateway.
  clock.advance(61s);
  agent.housekeeping();
  EXPECT_EQ(sent().at(0).method, "CANCEL");
  EXPECT_EQ(agent.calls()[0].state, LineState::idle);
  EXPECT_EQ(call_log()[1]["notes"], "No answer");
  EXPECT_EQ(agent.calls()[0].last, "No answer");

  // A hand-edited ring time beyond any clock's range never ends the call at once.
  Json endless = phones();
  endless["ringSeconds"] = std::numeric_limits<std::uint64_t>::max();
  agent.reload(endless);
  ASSERT_TRUE(act(0, "dial", "0123456"));
  deliver(response_to(sent().at(0), 180, "Ringing"));
  clock.advance(61s);
  agent.housekeeping();
  EXPECT_EQ(agent.calls()[0].state, LineState::alerting);
}

TEST_F(SipAgentTest, ResendsCountFromTheMomentTheMessageLeft) {
  register_gateway("Expires: 3600\r\n");
  // Building the message waits on a slow look-up, so it leaves well after the command began.
  lookup_time = 600ms;
  // An outgoing INVITE and the 200 to an incoming one are both resent until the other side reacts,
  // so both are checked.
  for (const bool incoming : {false, true}) {
    sent();
    if (incoming) {
      deliver(invite_text(fmt::format("slow-{}", incoming)));
      sent();
      ASSERT_TRUE(act(0, "answer"));
    } else {
      ASSERT_TRUE(act(0, "dial", "0123456"));
    }
    ASSERT_EQ(sent().size(), 1U);
    // The look-up took 600 ms, more than the first wait of 500 ms. Counted from the start of the
    // command, the copy would already be due here.
    agent.housekeeping();
    EXPECT_TRUE(sent().empty()) << "no copy right after the first send, incoming " << incoming;
    clock.advance(450ms);
    agent.housekeeping();
    EXPECT_TRUE(sent().empty()) << "incoming " << incoming;
    // 450 + 50 ms brings the clock exactly to the half second, so the copy must go out at that
    // moment and not just after it.
    clock.advance(50ms);
    agent.housekeeping();
    EXPECT_EQ(sent().size(), 1U) << "the copy half a second after, incoming " << incoming;
    ASSERT_TRUE(act(0, "hangup"));
  }
}

TEST_F(SipAgentTest, TimersThatFellBehindSendOneCopyNotABurst) {
  register_gateway("Expires: 3600\r\n");
  // How late the timers come to the first copy, due at 0.5 s; the next one follows a second on.
  for (const auto late : {std::chrono::milliseconds(4500), std::chrono::milliseconds(950)}) {
    sent();
    ASSERT_TRUE(act(0, "dial", "0123456"));
    sent();
    // With 4500 ms of delay the clock stands at 5 s and the copies of 0.5, 1.5 and 3.5 s are all
    // overdue, yet one is sent. With 950 ms it stands at 1.45 s, just before the copy that the old
    // plan had at 1.5 s.
    clock.advance(500ms + late);
    agent.housekeeping();
    EXPECT_EQ(sent().size(), 1U) << late.count();
    clock.advance(250ms);
    agent.housekeeping();
    EXPECT_TRUE(sent().empty()) << "no copy close behind the late one, " << late.count();
    // 250 + 750 ms is one second after the late copy. The next wait runs from when that copy was
    // really sent, so in the second case it goes out at 2.45 s.
    clock.advance(750ms);
    agent.housekeeping();
    EXPECT_EQ(sent().size(), 1U) << "a doubled wait after the late one, " << late.count();
    ASSERT_TRUE(act(0, "hangup"));
  }
}

TEST_F(SipAgentTest, TheThreadResendsOnTheBeatOfItsTimers) {
  Json settings = phones();
  settings["lines"][1]["gateway"] = "192.168.7.20:5060";
  // There is room for one reply, so the loop can leave it here although nobody reads it until the
  // loop has ended.
  auto reply = std::make_shared<Channel<PhoneReply>>(1);
  // Queued before the loop starts, because the loop runs on this same thread and the test gets no
  // turn until it returns.
  shared.commands.send(PhoneAction{.line = 1, .act = "dial", .number = "0123456", .reply = reply});
  std::stop_source stop;
  const Instant start = clock.now();
  std::vector<std::int64_t> sends_ms;
  // A waiting thread wakes a little late, and not by the same amount each time: here by less and
  // less, 16 ms at first.
  sip().waiting = [&](Duration wait) {
    // Notes the time of each message that is new since the last wait. It relies on nothing
    // emptying the socket meanwhile, so sent() must not be called in this test.
    for (; sends_ms.size() < sip().sent.size();) {
      sends_ms.push_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count());
    }
    // The delay shrinks by 1 ms for every 500 ms that pass: 16 ms at the start, 8 ms after 4 s and
    // none from 8 s on.
    const auto late = std::max(16ms - (clock.now() - start) / 500, Duration{});
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(wait + late));
    // Stops after the last expected copy, due at 7.5 s and allowed up to 250 ms later. Without it
    // the loop would not return.
    if (clock.now() - start > 8s) stop.request_stop();
  };
  phone_sip_thread(
      shared, agent, [&] { return settings; }, clock, station.notifier, stop.get_token());
  const auto dialled = reply->try_receive();
  ASSERT_TRUE(dialled && *dialled);
  // The INVITE, then its copies at the first beat of the timers from 0.5, 1.5, 3.5 and 7.5 s on.
  ASSERT_EQ(sends_ms.size(), 5U);
  const std::int64_t due[] = {500, 1500, 3500, 7500};
  for (std::size_t i = 0; i < 4; ++i) {
    // A copy must not come early and may be late by less than 250 ms. Delays that added up from
    // one wait to the next could push it past that limit.
    EXPECT_GE(sends_ms[i + 1] - sends_ms[0], due[i]) << "copy " << i + 1;
    EXPECT_LT(sends_ms[i + 1] - sends_ms[0], due[i] + 250) << "copy " << i + 1;
  }
}

TEST_F(SipAgentTest, EveryFinalFailureToOurInviteIsAcknowledgedEvenAfterTheCallEnded) {
  register_gateway("Expires: 3600\r\n");
  enum class Ending { hang_up_calling, hang_up_alerting, no_answer, busy, challenged };
  struct Case {
    Ending ending;
    std::uint16_t code;
    std::string reason;
  };
  const Case cases[] = {{Ending::hang_up_calling, 487, "Request Terminated"},
                        {Ending::hang_up_alerting, 487, "Request Terminated"},
                        {Ending::no_answer, 487, "Request Terminated"},
                        {Ending::busy, 486, "Busy Here"},
                        {Ending::challenged, 407, "Proxy Authentication Required"}};
  std::string failure;
  for (const Case& c : cases) {
    sent();
    ASSERT_TRUE(act(0, "dial", "0123456"));
    const SipMessage invite = sent().at(0);
    // Kept outside the loop, so that the last failure can be delivered once more after the agent
    // should have forgotten it.
    failure = response_to(
        invite, c.code, c.reason,
        c.code == 407 ? "Proxy-Authenticate: Digest realm=\"gw\", nonce=\"n\"\r\n" : "");
    if (c.ending != Ending::hang_up_calling) deliver(response_to(invite, 180, "Ringing"));
    if (c.ending == Ending::no_answer) {
      clock.advance(61s);
      agent.housekeeping();
    } else if (c.ending == Ending::hang_up_calling || c.ending == Ending::hang_up_alerting) {
      ASSERT_TRUE(act(0, "hangup"));
    } else {
      deliver(failure);
    }
    // In these cases the agent ended the call itself, so the gateway first confirms the CANCEL.
    // The 487 for the INVITE is still to come, although the line is already idle.
    if (c.code == 487) {
      const SipMessage cancel = sent().at(0);
      ASSERT_EQ(cancel.method, "CANCEL");
      deliver(response_to(cancel, 200, "OK"));
    }
    sent();
    // The gateway's final answer, and its copies while our ACK goes astray.
    for (int copy = 0; copy < 2; ++copy) {
      deliver(failure);
      const auto acks = sent();
      ASSERT_EQ(acks.size(), 1U) << c.reason << " copy " << copy;
      const SipMessage& ack = acks[0];
      EXPECT_EQ(ack.method, "ACK");
      EXPECT_EQ(ack.uri, invite.uri);
      // The ACK of a failure belongs to the INVITE's own transaction, so it repeats its Via,
      // branch included. Only To differs, by the gateway's tag.
      for (const std::string_view name : {"via", "from", "call-id"})
        EXPECT_EQ(sip_header(ack.headers, name), sip_header(invite.headers, name)) << name;
      EXPECT_EQ(sip_header(ack.headers, "to"),
                sip_header_or_empty(invite.headers, "to") + ";tag=gwtag");
      // In the challenged case the retry already uses number 2, but the ACK must still carry the
      // number of the INVITE that was refused.
      EXPECT_EQ(sip_header(ack.headers, "cseq"), "1 ACK");
    }
    if (c.ending == Ending::challenged) {
      EXPECT_EQ(agent.calls()[0].state, LineState::alerting) << "the retried INVITE goes on";
      ASSERT_TRUE(act(0, "hangup"));
    }
    EXPECT_EQ(agent.calls()[0].state, LineState::idle);
  }
  // 33 s after the last failure the ended INVITE is dropped, and a further copy finds nothing to
  // match.
  clock.advance(33s);
  agent.housekeeping();
  sent();
  deliver(failure);
  EXPECT_TRUE(sent().empty()) << "the ended INVITE is forgotten once no copy can come";
}

TEST_F(SipAgentTest, ALateFinalFailureIsKeptForItsCopiesFromWhenItCame) {
  register_gateway("Expires: 3600\r\n");
  sent();
  ASSERT_TRUE(act(0, "dial", "0123456"));
  const SipMessage invite = sent().at(0);
  ASSERT_TRUE(act(0, "hangup"));
  deliver(response_to(sent().at(0), 200, "OK"));
  const std::string failure = response_to(invite, 487, "Request Terminated");
  // The gateway answers late, then repeats the answer until it hears our ACK.
  for (const auto wait : {20s, 25s}) {
    // The first failure comes 20 s after the hang-up and its copy 45 s after it. Were the time
    // counted from the hang-up, the INVITE would be gone by the second. Counted from the first
    // failure, only 25 s have passed.
    clock.advance(wait);
    agent.housekeeping();
    sent();
    deliver(failure);
    const auto acks = sent();
    ASSERT_EQ(acks.size(), 1U) << "after " << wait.count() << " s more";
    EXPECT_EQ(acks[0].method, "ACK");
  }
  clock.advance(33s);
  agent.housekeeping();
  deliver(failure);
  EXPECT_TRUE(sent().empty()) << "forgotten once no copy of the first answer can come";
}

TEST_F(SipAgentTest, AnAnswerThatCrossesOurCancelIsAcknowledgedAndHungUp) {
  register_gateway("Expires: 3600\r\n");
  enum class Ending { hang_up_calling, hang_up_alerting, no_answer };
  for (const Ending ending :
       {Ending::hang_up_calling, Ending::hang_up_alerting, Ending::no_answer}) {
    sent();
    ASSERT_TRUE(act(0, "dial", "0123456"));
    const SipMessage invite = sent().at(0);
    if (ending != Ending::hang_up_calling) deliver(response_to(invite, 180, "Ringing"));
    if (ending == Ending::no_answer) {
      clock.advance(61s);
      agent.housekeeping();
    } else {
      ASSERT_TRUE(act(0, "hangup"));
    }
    ASSERT_EQ(sent().at(0).method, "CANCEL");
    // The Contact has port 5099 while the INVITE went to 5060, so the checks below can tell which
    // address the ACK and the BYE use.
    const std::string answer =
        response_to(invite, 200, "OK", "Contact: <sip:gw@192.168.7.20:5099>\r\n");
    const std::string dialog_to = sip_header_or_empty(invite.headers, "to") + ";tag=gwtag";
    // The gateway picked up before the CANCEL reached it. For the studio the call is over, so the
    // agent has to end it at the gateway as well.
    deliver(answer);
    const auto first = sent();
    ASSERT_EQ(first.size(), 3U) << "an ACK, then the BYE and its copy";
    const SipMessage& ack = first[0];
    EXPECT_EQ(ack.method, "ACK");
    EXPECT_EQ(ack.uri, "sip:gw@192.168.7.20:5099");
    EXPECT_EQ(sip_header(ack.headers, "to"), dialog_to);
    EXPECT_EQ(sip_header(ack.headers, "cseq"), "1 ACK");
    EXPECT_NE(sip_header(ack.headers, "via"), sip_header(invite.headers, "via"))
        << "the ACK of a 2xx is a transaction of its own";
    for (std::size_t i = 1; i < first.size(); ++i) {
      const SipMessage& bye = first[i];
      EXPECT_EQ(bye.method, "BYE");
      EXPECT_EQ(bye.uri, "sip:gw@192.168.7.20:5099");
      EXPECT_EQ(sip_header(bye.headers, "to"), dialog_to);
      EXPECT_EQ(sip_header(bye.headers, "from"), sip_header(invite.headers, "from"));
      EXPECT_EQ(sip_header(bye.headers, "call-id"), sip_header(invite.headers, "call-id"));
      // The INVITE was 1, so the BYE is the next request of the same dialog. Its To needs the tag
      // from the answer, or the gateway could not match it.
      EXPECT_EQ(sip_header(bye.headers, "cseq"), "2 BYE");
    }
    deliver(answer);
    const auto again = sent();
    ASSERT_EQ(again.size(), 1U)
        << "a copy of the answer is acknowledged, the call not hung up again";
    EXPECT_EQ(again[0].method, "ACK");
    EXPECT_EQ(agent.calls()[0].state, LineState::idle);
  }
  // One entry per dialled call: the answer that came too late adds none and leaves the notes as
  // the ending set them.
  const Json log = call_log();
  ASSERT_EQ(log.size(), 3U);
  EXPECT_EQ(log[0]["notes"], "Cancelled");
  EXPECT_EQ(log[2]["notes"], "No answer");
}

TEST_F(SipAgentTest, SwitchingOffOrLosingThePortEndsEveryCall) {
  register_gateway();
  deliver(invite_text("c1"));
  ASSERT_TRUE(act(0, "answer"));
  sent();
  // The new port cannot be bound, so the reload leaves the agent without a SIP socket, which the
  // later null check confirms.
  busy_ports.insert(5070);
  FakeSocket& old = sip();
  agent.reload(phones(true, 5070));
  // The call must be ended before the old socket is given up, as the gateway would otherwise never
  // hear of it. The two messages are the BYE and its copy.
  EXPECT_EQ(old.sent.size(), 2U) << "the BYE went out through the old socket";
  EXPECT_EQ(agent.calls()[0].state, LineState::idle);
  EXPECT_EQ(agent.calls()[0].last, "Phone lines switched off");
  EXPECT_EQ(agent.sip_socket(), nullptr);
  EXPECT_EQ(act(0, "dial", "0123").error(),
            "Phone lines are off or the phone port is busy (Settings › Phone lines)");
}

}  // namespace
}  // namespace solvane

namespace solvane {
namespace {

TEST_F(SipAgentTest, RequestsInsideAndOutsideCallsGetTheirAnswers) {
  register_gateway();
  deliver(invite_text("c1"));
  ASSERT_TRUE(act(0, "answer"));
  sent();
  // The Call-ID of an answered call marks this INVITE as a new offer within it, unlike the copy
  // that arrives while a call still rings. It changes both the codec and the audio address.
  std::string reinvite = invite_text("c1", "8 101");
  reinvite =
      replace_all(reinvite, "192.168.7.20\r\nm=audio 30000", "192.168.7.30\r\nm=audio 32000");
  deliver(reinvite);
  auto answers = sent();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].code, 200);
  EXPECT_THAT(answers[0].body, HasSubstr("RTP/AVP 8 101"));
  // The slot moves to the new address at once, without a second answer from the studio.
  EXPECT_EQ(shared.slots[0].lock()->peer, (Endpoint{"192.168.7.30", 32000}));
  EXPECT_EQ(agent.calls()[0].state, LineState::up);

  // A CANCEL has an effect only before the final answer. It still gets its own 200, so that the
  // gateway stops repeating it.
  deliver(in_call("CANCEL", "c1", "101 CANCEL"));
  EXPECT_EQ(sent().at(0).code, 200);
  EXPECT_EQ(agent.calls()[0].state, LineState::up) << "a CANCEL does not end an answered call";
  // A BYE for a call the agent does not know also gets a 200, which lets the other side finish.
  deliver(in_call("BYE", "unknown", "5 BYE"));
  EXPECT_EQ(sent().at(0).code, 200);
  deliver(in_call("OPTIONS", "probe", "1 OPTIONS"));
  const auto options = sent().at(0);
  EXPECT_EQ(options.code, 200);
  EXPECT_TRUE(sip_param(sip_header_or_empty(options.headers, "to"), "tag"));
  // A method that the agent does not handle is refused with 405. The To tag has lost its value as
  // well, which must not keep the request from being read.
  deliver(replace_all(in_call("SUBSCRIBE", "s", "1 SUBSCRIBE"), "tag=x", "tag"));
  EXPECT_EQ(sent().at(0).code, 405);

  ASSERT_TRUE(act(0, "hangup"));
  const auto byes = sent();
  ASSERT_EQ(byes.size(), 2U);
  // The caller numbered its requests from 101, but each side of a call counts for itself, so that
  // number plays no part in the BYE.
  EXPECT_EQ(sip_header(byes[0].headers, "cseq"), "2 BYE") << "our own count for an incoming call";
  EXPECT_EQ(byes[0].uri, "sip:gw@192.168.7.20:5060");
}

}  // namespace
}  // namespace solvane
