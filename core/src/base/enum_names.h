#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace solvane {

/// The stored or wire names of an enum's values, in the order of their declaration:
///
///     enum class Mode { automatic, assist };
///     inline constexpr EnumNames<Mode, 2> kModeNames{{"auto", "assist"}};
template <class Enum, std::size_t N>
struct EnumNames {
  std::array<std::string_view, N> names;

  constexpr std::string_view operator[](Enum value) const {
    return names[static_cast<std::size_t>(value)];
  }

  constexpr std::optional<Enum> parse(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == name) return static_cast<Enum>(i);
    }
    return std::nullopt;
  }

  constexpr std::array<Enum, N> values() const {
    std::array<Enum, N> all{};
    for (std::size_t i = 0; i < N; ++i) all[i] = static_cast<Enum>(i);
    return all;
  }
};

}  // namespace solvane
