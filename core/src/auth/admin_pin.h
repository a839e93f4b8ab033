#pragma once

// The PIN that guards what the whole station depends on. The vault holds its scrypt hash.

#include <chrono>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace solvane {

struct Vault;

/// How long a wrong PIN keeps every other check waiting.
inline constexpr std::chrono::milliseconds kWrongPinPause{600};

/// What a wrong PIN does while it holds the turn. Tests count instead of waiting.
using WrongPinPause = std::function<void()>;
void wait_after_wrong_pin();

bool admin_pin_is_set(const Vault& vault);
/// Refuses anything but 4 to 12 ASCII digits with "PIN must be 4–12 digits".
Result<> admin_pin_set(Vault& vault, std::string_view pin);
Result<> admin_pin_clear(Vault& vault);

/// True for any text while no PIN is set. Checks take turns across the process, and a wrong PIN
/// runs `pause` before giving up its turn, so guessing is slow however many requests try at once.
/// Any thread; the caller waits for its turn.
bool admin_pin_verify(Vault& vault, std::string_view pin,
                      const WrongPinPause& pause = wait_after_wrong_pin);

enum class PinAnswer { right, wrong, busy };

/// `admin_pin_verify` for a caller known by its session token, who has two checks at a time: while
/// two wait for their turn or run, another of that caller's gives `busy` at once, unchecked. So a
/// screen that sends guesses by the hundred holds two threads, not every thread requests share.
PinAnswer admin_pin_verify_for(Vault& vault, std::string_view caller, std::string_view pin,
                               const WrongPinPause& pause = wait_after_wrong_pin);

}  // namespace solvane
