/*
 * Turns input names and contributor lines into engine input numbers by fixed arithmetic, without
 * shared state.
 */
#include "mixer/input_names.h"

#include <algorithm>

#include "base/json.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::uint32_t kFirstRemoteLineInput = 1000;

}  // namespace

// Slot 3 gives 1003.
std::uint32_t remote_input_engine_id(const Json& line) {
  return kFirstRemoteLineInput + static_cast<std::uint32_t>(uint_at(line, "slot"));
}

std::optional<std::uint32_t> link_engine_input(std::string_view input) {
  for (const LinkInputs& family : {kDjInputs, kTalkInputs, kRemoteMicInputs, kPhoneInputs}) {
    if (!input.starts_with(family.prefix)) continue;
    const auto n = parse_integer<std::uint32_t>(input.substr(family.prefix.size()));
    // An unreadable number counts as 1 and others are clamped: "dj:9" gives 2000 + 4 = 2004,
    // "dj:0" gives 2001.
    return family.engine_input(std::clamp(n.value_or(1), 1U, family.count));
  }
  return std::nullopt;
}

}  // namespace solvane
