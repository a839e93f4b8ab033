#include "presets/record_codec.h"

#include <cmath>

namespace solvane::record_codec {
namespace {

/// The smallest magnitude whose nearest float is infinite: halfway from the largest float to 2^128.
constexpr double kFloatOverflow = 0x1.ffffffp+127;

std::string describe(const Json& value) {
  if (value.is_object()) return "map";
  if (value.is_array()) return "sequence";
  // Written out, a number that is not finite would read as null.
  if (value.is_number_float() && !std::isfinite(value.get<double>())) {
    return fmt::format("floating point `{}`", value.get<double>());
  }
  const std::string text = json_dump(value);
  if (value.is_boolean()) return fmt::format("boolean `{}`", text);
  if (value.is_number_integer()) return fmt::format("integer `{}`", text);
  if (value.is_number()) return fmt::format("floating point `{}`", text);
  if (value.is_string()) return fmt::format("string {}", text);
  return "null";
}

template <class T>
Result<> assign(std::optional<T> found, T& out, const Json& value, std::string_view expected) {
  if (!found) return invalid_type(value, expected);
  out = std::move(*found);
  return {};
}

}  // namespace

Failure invalid_type(const Json& found, std::string_view expected) {
  return fail("invalid type: {}, expected {}", describe(found), expected);
}

Failure invalid_length(std::size_t found, std::size_t expected) {
  if (found > expected) return fail("invalid length {}, expected fewer elements in array", found);
  return fail("invalid length {}, expected an array of length {}", found, expected);
}

Result<> read(const Json& value, float& out) {
  // An infinity would be stored as null, and the record would never read again. NaN fails too.
  const auto number = as_number(value);
  const bool fits = number && std::abs(*number) < kFloatOverflow;
  if (!fits) return invalid_type(value, "f32");
  out = static_cast<float>(*number);
  return {};
}

Result<> read(const Json& value, bool& out) {
  return assign(as_bool(value), out, value, "a boolean");
}

Result<> read(const Json& value, std::string& out) {
  return assign(as_text(value), out, value, "a string");
}

Result<> read(const Json& value, std::uint64_t& out) {
  if (value.is_number_integer() && !as_uint(value)) {
    return fail("invalid value: {}, expected u64", describe(value));
  }
  return assign(as_uint(value), out, value, "u64");
}

}  // namespace solvane::record_codec
