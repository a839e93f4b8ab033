// Any session description: reading it never fails loudly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "phone/sdp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  const auto info = sdp_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (info) (void)sdp_choose_payload(*info);
  return 0;
}
