#pragma once

// The names by which a strip says what feeds it, and the engine input numbers behind them. Sound
// cards are numbered from 1 as they are opened; links and phone lines have fixed numbers, under
// which they attach their own audio to the engine.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json_fwd.h"

namespace solvane {

/// A numbered family of inputs, such as "dj:1" to "dj:4".
struct LinkInputs {
  std::string_view prefix;
  std::uint32_t base;
  std::uint32_t count;

  /// `n` counts from 1.
  constexpr std::uint32_t engine_input(std::uint32_t n) const { return base + n; }
};

inline constexpr LinkInputs kDjInputs{"dj:", 2000, 4};
inline constexpr LinkInputs kTalkInputs{"talk:", 2100, 4};
inline constexpr LinkInputs kPhoneInputs{"line:", 2200, 4};
inline constexpr LinkInputs kRemoteMicInputs{"mic:", 2300, 8};

/// Followed by the id of a contributor line in the "remotes" document.
inline constexpr std::string_view kRemoteLinePrefix = "remote:";
/// The engine input number of one item of that document.
std::uint32_t remote_input_engine_id(const Json& line);

/// The engine input number for a name of one of the four families; its n is forced into range.
std::optional<std::uint32_t> link_engine_input(std::string_view input);

}  // namespace solvane
