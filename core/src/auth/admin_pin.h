#pragma once

// The PIN that guards what the whole station depends on. The vault holds its scrypt hash.

#include <string_view>

#include "base/result.h"

namespace solvane {

struct Logger;
struct Vault;

bool admin_pin_is_set(const Vault& vault);
Result<> admin_pin_set(Vault& vault, std::string_view pin);
Result<> admin_pin_clear(Vault& vault);

/// True for any text while no PIN is set. Checks take turns, and a wrong PIN is logged and holds
/// its turn for 600 ms, so guessing is slow however many requests try at once.
bool admin_pin_verify(Vault& vault, Logger& logger, std::string_view pin);

}  // namespace solvane
