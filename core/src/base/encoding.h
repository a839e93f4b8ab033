#pragma once

// Ways of writing bytes and text inside other text. Bytes are held in std::string.

#include <optional>
#include <string>
#include <string_view>

namespace solvane {

/// Two lower-case digits for each byte.
std::string hex_encode(std::string_view bytes);

/// The standard alphabet with padding. Decoding accepts only the canonical form.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

/// Keeps letters, digits and "-._~" and writes every other byte as %XX (RFC 3986).
std::string percent_encode(std::string_view bytes);
/// A "%" that two hexadecimal digits do not follow stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace solvane
