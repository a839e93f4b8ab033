#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "base/encoding.h"

namespace solvane {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* raw(std::string_view bytes) {
  return reinterpret_cast<const unsigned char*>(bytes.data());
}
unsigned char* writable(std::string& bytes) {
  return reinterpret_cast<unsigned char*>(bytes.data());
}

/// These calls fail only without memory or entropy, and a weak key is worse than no answer.
void require(int openssl_result) {
  if (openssl_result != 1) throw std::runtime_error("cryptographic operation failed");
}

std::string digest_hex(const EVP_MD* algorithm, std::string_view bytes) {
  std::string digest(static_cast<std::size_t>(EVP_MD_get_size(algorithm)), '\0');
  require(EVP_Digest(bytes.data(), bytes.size(), writable(digest), nullptr, algorithm, nullptr));
  return hex_encode(digest);
}

/// Runs `input` through AES-256-GCM into `output` and leaves the tag to the caller.
CipherContext run_gcm(bool encrypt, std::string_view key, std::string_view nonce,
                      std::string_view input, std::string& output) {
  require(key.size() == kKeyBytes ? 1 : 0);
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  require(EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, raw(key), raw(nonce),
                            encrypt ? 1 : 0));
  output.resize(input.size());
  int length = 0;
  require(EVP_CipherUpdate(context.get(), writable(output), &length, raw(input),
                           static_cast<int>(input.size())));
  return context;
}

int finish_gcm(const CipherContext& context) {
  unsigned char nothing[kTagBytes];
  int length = 0;
  return EVP_CipherFinal_ex(context.get(), nothing, &length);
}

}  // namespace

std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }
std::string sha1_hex(std::string_view bytes) { return digest_hex(EVP_sha1(), bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(EVP_sha256(), bytes); }

bool constant_time_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string scrypt_key(std::string_view password, std::string_view salt) {
  std::string key(kKeyBytes, '\0');
  require(EVP_PBE_scrypt(password.data(), password.size(), raw(salt), salt.size(), /*N=*/16384,
                         /*r=*/8, /*p=*/1, /*maxmem=*/0, writable(key), key.size()));
  return key;
}

std::string aes_gcm_seal(std::string_view key, std::string_view plaintext) {
  const std::string nonce = random_bytes(kNonceBytes);
  std::string ciphertext;
  const CipherContext context = run_gcm(true, key, nonce, plaintext, ciphertext);
  require(finish_gcm(context));
  std::string tag(kTagBytes, '\0');
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()));
  return nonce + ciphertext + tag;
}

std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view sealed) {
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const auto ciphertext = sealed.substr(kNonceBytes, sealed.size() - kNonceBytes - kTagBytes);
  std::string plaintext;
  const CipherContext context =
      run_gcm(false, key, sealed.substr(0, kNonceBytes), ciphertext, plaintext);
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  require(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()));
  if (finish_gcm(context) != 1) return std::nullopt;
  return plaintext;
}

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  require(RAND_bytes(writable(bytes), static_cast<int>(count)));
  return bytes;
}

std::string random_hex(std::size_t byte_count) { return hex_encode(random_bytes(byte_count)); }

std::uint32_t random_u32() {
  std::uint32_t value = 0;
  require(RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value));
  return value;
}

std::uint32_t random_below(std::uint32_t bound) {
  // The draws below this do not fill a whole multiple of the bound, and would favour low numbers.
  const std::uint32_t surplus = (0U - bound) % bound;
  for (;;) {
    if (const std::uint32_t draw = random_u32(); draw >= surplus) return draw % bound;
  }
}

std::string uuid_v4() {
  std::string bytes = random_bytes(16);
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
  std::string text = hex_encode(bytes);
  for (const std::size_t at : {8, 13, 18, 23}) text.insert(at, 1, '-');
  return text;
}

std::string short_id() { return uuid_v4().substr(0, 10); }

}  // namespace solvane
