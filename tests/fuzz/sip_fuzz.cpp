// Any datagram: parsing never fails loudly, and what parses can be read and answered.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "phone/sip_auth.h"
#include "phone/sip_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto message = sip_parse(bytes);
  // Refusing the datagram is a valid outcome.
  if (!message) return 0;
  // Every reader gets every header's value whatever the header's name, so each also meets text in
  // a form it was not written for. The results are discarded: a target without checks of its own
  // fails only by a crash, an escaping exception or a sanitizer report.
  for (const auto& [name, value] : message->headers) {
    (void)sip_param(value, "tag");
    (void)sip_uri_of(value);
    (void)sip_uri_user(value);
    (void)sip_auth_params(value);
  }
  (void)sip_expires_of(message->headers);
  (void)sip_response_text(message->headers, {"192.0.2.1", 5060},
                          {.code = 200, .reason = "OK", .to_tag = "x"});
  (void)sip_check_digest(message->headers, "line1", "password1", "token", 1'700'000'000);
  (void)sip_answer_challenge(*message, "line1", "password1", message->uri, "cnonce");
  return 0;
}
