/*
 * Keeps named secrets encrypted in "vault.json" under a random data key, which is itself stored in
 * "vault.key", encrypted under a key derived from the machine's identity. Opening recovers or
 * creates the data key first, then loads the entries. Reads decrypt one entry on demand; changes
 * go through one edit path that writes the disk before memory. A damaged file leads to an empty
 * vault, with the damaged content set aside.
 */
#include "vault/vault.h"

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/local_time.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/system.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kShortestHintedSecret = 7;
constexpr std::size_t kHintChars = 4;

// Gives nothing when the file is missing, does not parse, was wrapped under another identity or
// holds a key of the wrong length. The caller treats all of these alike and makes a new key.
std::optional<std::string> unwrap_key(const fs::path& key_file, std::string_view identity) {
  const Json stored = read_file(key_file).and_then(json_parse).value_or(Json());
  const auto salt = base64_decode(text_at(stored, "salt"));
  if (!salt || !member(stored, "salt").is_string()) return std::nullopt;
  auto key = vault_decrypt(scrypt_key(identity, *salt), text_at(stored, "key"));
  return key && key->size() == kKeyBytes ? key : std::nullopt;
}

/// An unusable key file may be the only key to the secrets on another computer, so it is replaced
/// only once a copy of it exists, and never left half written.
Result<> store_key(const fs::path& key_file, std::string_view identity, std::string_view key) {
  if (path_exists(key_file)) {
    const fs::path copy = fs::path(key_file) +=
        format_local(unix_now(), ".unreadable-%Y%m%d%H%M%S");
    if (auto copied = copy_over(key_file, copy); !copied) {
      return fail("vault.key not copied aside, so left as it was: {}", copied.error());
    }
  }
  // A fresh salt for each wrapping, stored beside the key because unwrapping must derive the same
  // scrypt key again.
  const std::string salt = random_bytes(kSaltBytes);
  const Json stored{{"key", vault_encrypt(scrypt_key(identity, salt), key)},
                    {"salt", base64_encode(salt)}};
  if (auto written = replace_file(key_file, json_dump(stored), FileAccess::owner_only); !written) {
    return fail("vault.key not written: {}", written.error());
  }
  return {};
}

// A new key cannot open entries sealed under an earlier one. When it cannot be stored it still
// serves this run, so secrets can be kept and read until the studio ends.
std::string open_data_key(const fs::path& key_file, std::string_view identity) {
  if (auto key = unwrap_key(key_file, identity)) return *key;
  std::string key = random_bytes(kKeyBytes);
  if (const auto stored = store_key(key_file, identity, key); !stored) {
    log_error("{}; the secrets stored from now on are lost at the next start", stored.error());
  }
  return key;
}

void read_entries(Vault& vault) {
  if (!path_exists(vault.path)) return;
  Json entries = read_file(vault.path).and_then(json_parse).value_or(Json());
  // Valid JSON that is not an object, such as a list, counts as unreadable too.
  if (entries.is_object()) {
    *vault.entries.lock() = std::move(entries);
    return;
  }
  const auto saving = vault.saving.lock();
  saving->file_ok = false;
  log_error("vault.json is unreadable: starting without secrets and without the admin PIN");
  if (const auto copied = copy_over(vault.path, corrupt_copy_path(vault.path)); !copied) {
    log_error("vault.json not copied aside: {}", copied.error());
    // Tells the first save to move the damaged file aside before writing over it.
    saving->only_copy_of_damage = true;
  }
}

// The new content is complete in a temporary file before the old file is touched. A failure at any
// step removes the temporary file and skips the flags below, so the next save takes the same
// precautions again.
Result<> vault_save(const fs::path& path, Vault::Saving& saving, const Json& entries) {
  // Reported as success, so edits still reach memory while the files on disk stay as they are.
  if (saving.closed_by_restore) return {};
  const fs::path temporary = fs::path(path).replace_extension("tmp");
  Result<> saved = write_file(temporary, json_dump(entries), FileAccess::owner_only);
  if (saved && saving.only_copy_of_damage && path_exists(path)) {
    saved = move_over(path, corrupt_copy_path(path));
  }
  if (saved) {
    // A copy of a file that did not read would replace the last good one.
    if (saving.file_ok) (void)copy_replacing(path, fs::path(path) += ".bak");
    saved = move_over(temporary, path);
  }
  if (!saved) {
    if (is_file(temporary)) remove_path(temporary);
    return saved;
  }
  // The file now holds what was just written, so the next save may copy it to ".bak".
  saving.file_ok = true;
  saving.only_copy_of_damage = false;
  return {};
}

}  // namespace

std::unique_ptr<Vault> vault_open(const fs::path& data_dir) {
  return vault_open(data_dir, machine_identity().value_or(SOLVANE_FALLBACK_IDENTITY));
}

std::unique_ptr<Vault> vault_open(const fs::path& data_dir, std::string_view identity) {
  auto vault = std::make_unique<Vault>();
  vault->path = data_dir / "vault.json";
  vault->data_key = open_data_key(data_dir / "vault.key", identity);
  read_entries(*vault);
  return vault;
}

std::optional<std::string> vault_get(const Vault& vault, std::string_view name) {
  const std::string sealed = text_at(member(*vault.entries.lock(), name), "v");
  auto secret = vault_decrypt(vault.data_key, sealed);
  return secret && is_valid_utf8(*secret) ? secret : std::nullopt;
}

// Looks only for the name and does not decrypt: an entry sealed under a lost key is present here
// while vault_get gives nothing.
bool vault_has(const Vault& vault, std::string_view name) {
  return members(*vault.entries.lock()).contains(name);
}

bool vault_has_return_key(const Vault& vault) { return vault_has(vault, kReturnKeySecret); }

std::string vault_hint(const Vault& vault, std::string_view name) {
  return text_at(member(*vault.entries.lock(), name), "hint");
}

Result<> vault_put(Vault& vault, std::string_view name, std::string_view secret) {
  return vault_edit(
      vault, [&](Json& entries) { entries[std::string(name)] = vault_entry(vault, secret); });
}

Result<> vault_remove(Vault& vault, std::string_view name) {
  return vault_edit(vault, [&](Json& entries) { entries.erase(std::string(name)); });
}

// The saving lock is held throughout, so edits run one after another and none is lost. The entries
// lock is taken only for moments, so readers need not wait for the disk. The change works on a
// copy, which replaces the entries only after the save succeeded; a failed save leaves readers
// with the old ones.
Result<> vault_edit(Vault& vault, const std::function<void(Json&)>& change) {
  const auto saving = vault.saving.lock();
  Json entries = vault.entries.copy();
  change(entries);
  // Removing a name that is not there ends here, without a write.
  if (entries == *vault.entries.lock()) return {};
  if (auto saved = vault_save(vault.path, *saving, entries); !saved) return saved;
  *vault.entries.lock() = std::move(entries);
  return {};
}

Json vault_entry(const Vault& vault, std::string_view secret) {
  // At least three characters stay hidden: seven, as in "abcdefg", give "••••defg", while six give
  // no hint.
  const bool hinted = char_count(secret) >= kShortestHintedSecret;
  return {{"at", unix_now()},
          {"hint", hinted ? "••••" + last_chars(secret, kHintChars) : ""},
          {"v", vault_encrypt(vault.data_key, secret)}};
}

// Takes the saving lock, so it waits for an edit under way to finish writing; later edits no
// longer touch the disk.
void vault_stop_saving(Vault& vault) { vault.saving.lock()->closed_by_restore = true; }

std::string vault_encrypt(std::string_view key, std::string_view plaintext) {
  return base64_encode(aes_gcm_seal(key, plaintext));
}

// Gives nothing for text that is not base64 as well as for bytes that fail the GCM check, as with
// a wrong key or altered data.
std::optional<std::string> vault_decrypt(std::string_view key, std::string_view sealed) {
  const auto bytes = base64_decode(sealed);
  return bytes ? aes_gcm_open(key, *bytes) : std::nullopt;
}

}  // namespace solvane
