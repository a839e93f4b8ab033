#pragma once

// Hashes, encryption and randomness, on OpenSSL. Safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane {

std::string md5_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

/// Takes the same time wherever two texts of equal length differ.
bool constant_time_equal(std::string_view a, std::string_view b);

inline constexpr std::size_t kKeyBytes = 32;

/// A key from a password: scrypt with N = 16384, r = 8, p = 1. Takes tens of milliseconds.
std::string scrypt_key(std::string_view password, std::string_view salt);

/// AES-256-GCM under a key of `kKeyBytes`: a random 12-byte nonce, the ciphertext, the 16-byte tag.
std::string aes_gcm_seal(std::string_view key, std::string_view plaintext);
/// Nothing when the bytes were altered or sealed under another key.
std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view sealed);

std::string random_bytes(std::size_t count);
/// Twice as many lower-case hexadecimal digits as `byte_count`.
std::string random_hex(std::size_t byte_count);
std::uint32_t random_u32();
/// Uniform over 0 to `bound` - 1; `bound` is not 0.
std::uint32_t random_below(std::uint32_t bound);
/// A random UUID in its lower-case form with hyphens.
std::string uuid_v4();
/// The first 10 characters of a random UUID, for records that people may have to read out.
std::string short_id();

}  // namespace solvane
