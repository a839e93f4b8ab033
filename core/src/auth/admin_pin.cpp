#include "auth/admin_pin.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/text.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr std::string_view kPinEntry = "__pin";
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kShortestPin = 4;
constexpr std::size_t kLongestPin = 12;
/// One check running and one waiting: a PIN typed again at once still counts, and a screen that
/// sends guesses by the hundred holds two threads.
constexpr int kChecksPerCaller = 2;

bool matches(const Json& record, std::string_view pin) {
  const std::string salt = base64_decode(text_at(record, "salt")).value_or("");
  const std::string hash = base64_decode(text_at(record, "hash")).value_or("");
  return constant_time_equal(scrypt_key(pin, salt), hash);
}

/// A caller's place among the checks under way, given up however its check ends.
class CallerPlace {
 public:
  CallerPlace(Vault& vault, std::string_view caller)
      : vault_(vault), key_(sha256_hex(caller)), taken_(take(vault, key_)) {}
  CallerPlace(const CallerPlace&) = delete;
  ~CallerPlace() {
    if (!taken_) return;
    const auto callers = vault_.pin_callers.lock();
    if (const auto place = callers->find(key_); --place->second == 0) callers->erase(place);
  }

  bool taken() const { return taken_; }

 private:
  static bool take(Vault& vault, const std::string& key) {
    const auto callers = vault.pin_callers.lock();
    int& checks = (*callers)[key];
    if (checks == kChecksPerCaller) return false;
    ++checks;
    return true;
  }

  Vault& vault_;
  const std::string key_;
  const bool taken_;
};

}  // namespace

void wait_after_wrong_pin() { std::this_thread::sleep_for(kWrongPinPause); }

bool admin_pin_is_set(const Vault& vault) { return vault_has(vault, kPinEntry); }

Result<> admin_pin_set(Vault& vault, std::string_view pin) {
  if (pin.size() < kShortestPin || pin.size() > kLongestPin ||
      !std::all_of(pin.begin(), pin.end(), is_ascii_digit)) {
    return fail("PIN must be 4–12 digits");
  }
  const std::string salt = random_bytes(kSaltBytes);
  const Json record{{"hash", base64_encode(scrypt_key(pin, salt))}, {"salt", base64_encode(salt)}};
  return vault_edit(vault, [&](Json& entries) { entries[std::string(kPinEntry)] = record; });
}

Result<> admin_pin_clear(Vault& vault) { return vault_remove(vault, kPinEntry); }

bool admin_pin_verify(Vault& vault, std::string_view pin, const WrongPinPause& pause) {
  // Requests run side by side, so a pause that held only its own request would not slow down a
  // guesser who sends many at once.
  const std::lock_guard turn(vault.pin_check);
  std::optional<Json> record;
  if (const auto entries = vault.entries.lock(); members(*entries).contains(kPinEntry)) {
    record = member(*entries, kPinEntry);
  }
  if (!record || matches(*record, pin)) return true;
  pause();
  return false;
}

PinAnswer admin_pin_verify_for(Vault& vault, std::string_view caller, std::string_view pin,
                               const WrongPinPause& pause) {
  if (!admin_pin_is_set(vault)) return PinAnswer::right;
  const CallerPlace place(vault, caller);
  if (!place.taken()) return PinAnswer::busy;
  return admin_pin_verify(vault, pin, pause) ? PinAnswer::right : PinAnswer::wrong;
}

}  // namespace solvane
