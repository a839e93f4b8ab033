#include "auth/admin_pin.h"

#include <algorithm>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "logger/logger.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr std::string_view kPinEntry = "__pin";
constexpr std::size_t kSaltBytes = 16;
constexpr auto kWrongPinPause = 600ms;

bool matches(const Json& record, std::string_view pin) {
  const std::string salt = base64_decode(text_at(record, "salt")).value_or("");
  const std::string hash = base64_decode(text_at(record, "hash")).value_or("");
  return constant_time_equal(scrypt_key(pin, salt), hash);
}

}  // namespace

bool admin_pin_is_set(const Vault& vault) { return vault_has(vault, kPinEntry); }

Result<> admin_pin_set(Vault& vault, std::string_view pin) {
  if (pin.size() < 4 || pin.size() > 12 || !std::all_of(pin.begin(), pin.end(), is_ascii_digit)) {
    return fail("PIN must be 4–12 digits");
  }
  const std::string salt = random_bytes(kSaltBytes);
  const Json record{{"hash", base64_encode(scrypt_key(pin, salt))}, {"salt", base64_encode(salt)}};
  return vault_edit(vault, [&](Json& entries) { entries[std::string(kPinEntry)] = record; });
}

Result<> admin_pin_clear(Vault& vault) { return vault_remove(vault, kPinEntry); }

bool admin_pin_verify(Vault& vault, Logger& logger, std::string_view pin) {
  const std::lock_guard turn(vault.pin_check);
  const Json entries = vault.entries.copy();
  if (!members(entries).contains(kPinEntry) || matches(member(entries, kPinEntry), pin))
    return true;
  log_event(logger, "security", "Wrong admin PIN entered", LogLevel::warn);
  std::this_thread::sleep_for(kWrongPinPause);
  return false;
}

}  // namespace solvane
