// Any text from a screen or a document: reading never throws, and what reads is written back as
// JSON that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace solvane;
  const auto value = json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  for (const char* key : {"id", "m", "p", "path", "items"}) {
    const Json& found = member(*value, key);
    (void)as_text(found);
    (void)as_int(found);
    (void)as_uint(found);
    (void)as_number(found);
    (void)as_bool(found);
    (void)elements(found).size();
    (void)members(found).size();
  }
  const auto again = json_parse(json_dump(*value));
  if (!again || json_dump(*again) != json_dump(*value)) std::abort();
  return 0;
}
