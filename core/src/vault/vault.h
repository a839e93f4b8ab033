#pragma once

// The studio's secrets, each sealed in "vault.json" under a data key. That key lies in "vault.key",
// wrapped with this computer's identity, so a copied data folder gives nothing away. Any thread
// may call anything here; a change is on the disk when the call returns, or has not happened.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/guarded.h"
#include "base/json.h"
#include "platform/files.h"

namespace solvane {

struct Vault {
  struct Saving {
    /// False while the file is one that did not read, which must not become the ".bak" copy.
    bool file_ok = true;
    /// The file that did not read could not be copied aside, so it is moved aside instead.
    bool only_copy_of_damage = false;
    /// Set once a backup restore has put its own files in place: from then on until the process
    /// ends, only that restore writes "vault.json" and "vault.key".
    bool closed_by_restore = false;
  };

  fs::path path;
  std::string data_key;
  /// Held from a change to the end of its save; readers do not wait for it.
  Guarded<Saving> saving;
  /// The content of "vault.json": an object from name to entry.
  Guarded<Json> entries = Guarded<Json>(Json::object());
  /// Makes checks of the admin PIN take turns across the whole process.
  std::mutex pin_check;
  /// The callers, by the hash of their token, with the number of their checks of the admin PIN
  /// waiting or running.
  Guarded<std::map<std::string, int, std::less<>>> pin_callers;
};

inline constexpr std::string_view kReturnKeySecret = "server:return";

/// Never fails: when the key cannot be unwrapped a new one is made, and the old secrets read as
/// absent. Files that do not read are kept under another name.
std::unique_ptr<Vault> vault_open(const fs::path& data_dir);
std::unique_ptr<Vault> vault_open(const fs::path& data_dir, std::string_view identity);

/// Nothing when the secret is absent or does not open with this vault's key.
std::optional<std::string> vault_get(const Vault& vault, std::string_view name);
/// Whether there is an entry, even one that does not open.
bool vault_has(const Vault& vault, std::string_view name);
bool vault_has_return_key(const Vault& vault);
/// "••••" and the last four characters of a secret of at least seven; else empty.
std::string vault_hint(const Vault& vault, std::string_view name);

/// A change that could not be saved is not made, and the failure is the system's error text.
Result<> vault_put(Vault& vault, std::string_view name, std::string_view secret);
Result<> vault_remove(Vault& vault, std::string_view name);

/// Changes several entries as one and saves them. `change` gets the object of all entries.
Result<> vault_edit(Vault& vault, const std::function<void(Json& entries)>& change);
/// The entry that `vault_put` stores for a secret.
Json vault_entry(const Vault& vault, std::string_view secret);

/// Called by a restore before it replaces the vault's files, and returns once no save is under
/// way. Later changes hold for this run only and leave the restored files alone.
void vault_stop_saving(Vault& vault);

/// A sealed value is the base64 of nonce, ciphertext and tag.
std::string vault_encrypt(std::string_view key, std::string_view plaintext);
std::optional<std::string> vault_decrypt(std::string_view key, std::string_view sealed);

}  // namespace solvane
