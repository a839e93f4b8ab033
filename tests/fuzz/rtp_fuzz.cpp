// Any datagram on an RTP port: the payload found lies inside it and decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "phone/rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto payload = rtp_payload(bytes);
  if (!payload) return 0;
  // The addresses are compared, so the payload must be a view into the datagram and not a copy. An
  // empty payload has to be reported as none.
  if (payload->bytes.empty() || payload->bytes.data() < bytes.data() ||
      payload->bytes.data() + payload->bytes.size() > bytes.data() + bytes.size()) {
    std::abort();
  }
  int sum = 0;
  for (const char byte : payload->bytes) {
    const auto code = static_cast<std::uint8_t>(byte);
    // Payload type 8 is A-law; any other type is read as mu-law here.
    sum += payload->type == 8 ? alaw_decode(code) : ulaw_decode(code);
  }
  // Using the sum keeps the decoding from being optimised away.
  return sum == 0x7FFFFFFF ? 1 : 0;
}
