/*
 * Checks the vault by its behaviour and by the exact files it leaves in a temporary folder.
 * Opening unwraps a data key from vault.key with a key derived from the machine identity, and that
 * data key seals the values kept in vault.json. The tests go from the sealed format to saving,
 * then to damaged or blocked files. Many put a folder where a file belongs to make a write fail,
 * then compare memory, disk and the captured log records.
 */
#include "vault/vault.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/local_time.h"
#include "base/log.h"
#include "support/test_station.h"

namespace solvane {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::SizeIs;

constexpr std::string_view kIdentity = "this-computer";

// The lock lasts until the whole expression is done, so the entry can't change while its value is
// decoded. A value that isn't base64 gives an empty string.
std::string sealed_bytes(const Vault& vault, std::string_view name) {
  return base64_decode(text_at(member(*vault.entries.lock(), name), "v")).value_or("");
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  // Takes two digits at a time, so "0d0a" gives the bytes 13 and 10. Writing the bound as `i + 1`
  // drops an odd last digit and keeps an empty input from wrapping around.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

/// Folders where a file should be, which no write can replace.
void block(const fs::path& path) { make_folders(path / "in the way"); }

TEST(VaultFormat, KeyDerivationIsScryptN16384R8P1) {
  // The first 32 bytes of the RFC 7914 vector with these parameters.
  EXPECT_EQ(hex_encode(scrypt_key("pleaseletmein", "SodiumChloride")),
            "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2");
}

TEST(VaultFormat, SealedValueIsNonceCiphertextTagOfAes256Gcm) {
  // AES-256-GCM under the zero key and nonce, sealing 16 zero bytes.
  const std::string zeros(32, '\0');
  // The order is 12 bytes of nonce, 16 of ciphertext and 16 of tag, 44 in all.
  const std::string sealed = zeros.substr(0, 12) + from_hex("cea7403d4d606b6e074ec5d3baf39d18") +
                             from_hex("d0d1c8a799996bf0265b98b5d48ab919");
  EXPECT_EQ(vault_decrypt(zeros, base64_encode(sealed)), zeros.substr(0, 16));

  // Sealing adds 28 bytes, the nonce and the tag, and no padding: five characters become 33 bytes.
  // An empty secret is therefore 28 bytes long and must read back as empty, not as absent.
  EXPECT_THAT(*base64_decode(vault_encrypt(zeros, "12345")), SizeIs(5 + 28));
  EXPECT_EQ(vault_decrypt(zeros, vault_encrypt(zeros, "")), "");
}

TEST(VaultFormat, KeyFileWrapsTheDataKeyUnderTheMachineIdentity) {
  TempFolder folder;
  const auto vault = vault_open(folder.path(), kIdentity);

  const std::string text = read_file(folder / "vault.key").value_or("");
  const Json key_file = json_literal(text);
  EXPECT_EQ(json_dump(key_file), text) << "compact, keys sorted";
  ASSERT_THAT(members(key_file), SizeIs(2));
  // Base64 turns 3 bytes into 4 characters. The wrapped key is 12 + 32 + 16 = 60 bytes, so 80
  // characters; the 16-byte salt takes 24 with its padding.
  EXPECT_THAT(text_at(key_file, "key"), SizeIs(80));
  EXPECT_THAT(text_at(key_file, "salt"), SizeIs(24));
  const std::string salt = base64_decode(text_at(key_file, "salt")).value_or("");
  EXPECT_EQ(vault_decrypt(scrypt_key(kIdentity, salt), text_at(key_file, "key")), vault->data_key);
  EXPECT_THAT(vault->data_key, SizeIs(32));

  struct stat status {};
  ASSERT_EQ(::stat((folder / "vault.key").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600);
  // The dot at the end of the prefix leaves out vault.key itself, so only files made beside it
  // would be found.
  EXPECT_THAT(files_named(folder.path(), "vault.key."), IsEmpty()) << "no copy, no temporary file";
  EXPECT_FALSE(path_exists(folder / "vault.json")) << "written with the first secret";
}

TEST(VaultFormat, SecretsReadBackAfterARestartOnTheSameComputer) {
  TempFolder folder;
  // The vault is a temporary that ends with this statement, so what is read below comes from the
  // disk.
  ASSERT_TRUE(vault_put(*vault_open(folder.path(), kIdentity), "out:a", "hackme-2024"));

  const Json saved = json_literal(read_file(folder / "vault.json").value_or(""));
  EXPECT_EQ(json_dump(saved), read_file(folder / "vault.json").value_or(""));
  const Json& entry = member(saved, "out:a");
  EXPECT_TRUE(member(entry, "at").is_number_integer());
  EXPECT_EQ(text_at(entry, "hint"), "••••2024");
  EXPECT_THAT(members(entry), SizeIs(3));

  const auto reopened = vault_open(folder.path(), kIdentity);
  EXPECT_EQ(vault_get(*reopened, "out:a"), "hackme-2024");
  EXPECT_EQ(vault_get(*reopened, "out:b"), std::nullopt);
  EXPECT_THAT(files_named(folder.path(), "vault.key."), IsEmpty());
}

TEST(VaultFormat, HintsCountCharacters) {
  TempFolder folder;
  const auto vault = vault_open(folder.path(), kIdentity);
  // A hint needs at least seven characters and shows the last four. Six accented letters are 12
  // bytes and still get none, which a count of bytes would miss. The cases share one name, so a
  // short secret must also clear the hint of the one before it.
  const std::pair<std::string, std::string> cases[] = {
      {"abcdefg", "••••defg"}, {"abcdef", ""}, {"", ""}, {"ééééééé", "••••éééé"}, {"éééééé", ""}};
  for (const auto& [secret, hint] : cases) {
    ASSERT_TRUE(vault_put(*vault, "s", secret));
    EXPECT_EQ(vault_hint(*vault, "s"), hint) << secret;
    EXPECT_EQ(vault_get(*vault, "s"), secret);
  }
}

TEST(VaultFormat, DamagedSealedValuesReadAsAbsent) {
  TempFolder folder;
  const auto vault = vault_open(folder.path(), kIdentity);
  ASSERT_TRUE(vault_put(*vault, "a", "secret"));
  std::string flipped = sealed_bytes(*vault, "a");
  // One changed bit in the last byte, which belongs to the tag, is enough for the value to be
  // refused.
  flipped.back() = static_cast<char>(flipped.back() ^ 1);
  // The 27 bytes are one fewer than nonce and tag need. The last case is a good value with a line
  // break after it, so decoding must be strict.
  const std::string cases[] = {base64_encode(flipped), base64_encode(std::string(27, 'x')),
                               "not base64", base64_encode(sealed_bytes(*vault, "a")) + "\n"};
  for (const std::string& sealed : cases) {
    // Written straight into the entries, past vault_put, which would seal the text. The lock is
    // given up at the end of the statement, before vault_get runs.
    vault->entries.lock()->at("a")["v"] = sealed;
    EXPECT_EQ(vault_get(*vault, "a"), std::nullopt) << sealed;
  }
  EXPECT_EQ(vault_get(*vault, "__pin"), std::nullopt);
}

TEST(VaultFormat, UnusableKeyFilesAreKeptAsideAndReplaced) {
  // Seals a key of the given length correctly under the test identity, so with 31 or 33 bytes the
  // length alone is wrong.
  const auto wrapped = [](std::size_t key_bytes) {
    const std::string salt(16, 's');
    return json_dump(
        Json{{"key", vault_encrypt(scrypt_key(kIdentity, salt), std::string(key_bytes, 'k'))},
             {"salt", base64_encode(salt)}});
  };
  const std::string cases[] = {R"({"key":"AAAA"})", wrapped(31), wrapped(33), "{", "[]",
                               wrapped(32) + " x"};
  for (const std::string& damage : cases) {
    TempFolder folder;
    write_file(folder / "vault.key", damage);
    const auto vault = vault_open(folder.path(), kIdentity);
    EXPECT_THAT(files_named(folder.path(), "vault.key.unreadable-"), ElementsAre(damage));
    // Opening again must give the same key, which shows that the replacement reached the disk and
    // can be used.
    EXPECT_EQ(vault_open(folder.path(), kIdentity)->data_key, vault->data_key) << damage;
  }
  TempFolder folder;
  write_file(folder / "vault.key", wrapped(32));
  // The same helper with 32 bytes is accepted, so the refusals above come from the damage and not
  // from how the file was built.
  EXPECT_EQ(vault_open(folder.path(), kIdentity)->data_key, std::string(32, 'k'));
}

TEST(VaultFormat, AnotherComputerGetsANewKeyAndNoSecrets) {
  TempFolder folder;
  ASSERT_TRUE(vault_put(*vault_open(folder.path(), kIdentity), "phone:1", "sip-password"));
  const std::string old_key = read_file(folder / "vault.key").value_or("");

  const auto moved = vault_open(folder.path(), "other-computer");
  EXPECT_EQ(vault_get(*moved, "phone:1"), std::nullopt);
  // The entry is still listed, but its value was sealed with the old data key, which the new
  // identity can't unwrap.
  EXPECT_TRUE(vault_has(*moved, "phone:1")) << "kept until stored again";
  EXPECT_THAT(files_named(folder.path(), "vault.key.unreadable-"), ElementsAre(old_key));
}

TEST(VaultSave, KeepsThePreviousFileAsBakAndNoTemporary) {
  TempFolder folder;
  const auto vault = vault_open(folder.path(), kIdentity);
  ASSERT_TRUE(vault_put(*vault, "a", "1"));
  const std::string first = read_file(folder / "vault.json").value_or("");
  ASSERT_TRUE(vault_put(*vault, "b", "2"));
  EXPECT_EQ(read_file(folder / "vault.json.bak"), first);
  EXPECT_FALSE(path_exists(folder / "vault.tmp"));
  // The copy is replaced, never written into where it stands: a crash then leaves it whole.
  auto opened = File::open_for_reading(folder / "vault.json.bak");
  // The open handle stays with the file it was opened on. Had the copy been rewritten in place,
  // the read below would find the second save instead of the first.
  ASSERT_TRUE(vault_put(*vault, "c", "3"));
  EXPECT_EQ(opened->read_to_end(), first);
  EXPECT_FALSE(path_exists(folder / "vault.json.bak.tmp"));
  struct stat status {};
  ASSERT_EQ(::stat((folder / "vault.json.bak").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600) << "secrets stay the owner's";

  const std::string third = read_file(folder / "vault.json").value_or("");
  const std::string second = read_file(folder / "vault.json.bak").value_or("");
  ASSERT_TRUE(vault_remove(*vault, "missing"));
  EXPECT_EQ(read_file(folder / "vault.json"), third) << "nothing removed, nothing written";
  EXPECT_EQ(read_file(folder / "vault.json.bak"), second);
}

TEST(VaultSave, AFailedSaveIsReportedAndUndone) {
  // With vault.tmp blocked the new content can't be written; with vault.json blocked it can't be
  // put in place.
  for (const std::string_view obstacle : {"vault.tmp", "vault.json"}) {
    TempFolder folder;
    const auto vault = vault_open(folder.path(), kIdentity);
    ASSERT_TRUE(vault_put(*vault, "kept", "old"));
    remove_path(folder / obstacle);
    block(folder / obstacle);

    const auto put = vault_put(*vault, "new", "secret");
    ASSERT_FALSE(put) << obstacle;
    EXPECT_THAT(put.error(), HasSubstr("directory"));
    // Each failed change must also be taken back in memory: the new name is gone, and "kept" has
    // its old value after both a failed removal and a failed overwrite.
    EXPECT_FALSE(vault_has(*vault, "new"));
    EXPECT_FALSE(vault_remove(*vault, "kept"));
    EXPECT_FALSE(vault_put(*vault, "kept", "changed"));
    EXPECT_EQ(vault_get(*vault, "kept"), "old");
    EXPECT_TRUE(is_folder(folder / obstacle / "in the way"));
  }
}

TEST(VaultOpen, DamagedVaultJsonIsKeptAsideAndNeverBecomesTheBak) {
  const std::string cases[] = {"[1,2]", R"({"a":)", "{} x", "\xff", ""};
  for (const std::string& damage : cases) {
    TempFolder folder;
    // Makes the key file first, so the open under test meets damage in vault.json alone and logs a
    // single error.
    vault_open(folder.path(), kIdentity);
    write_file(folder / "vault.json", damage);
    write_file(folder / "vault.json.bak", R"({"good":1})");
    const CapturedRecords records;

    const auto vault = vault_open(folder.path(), kIdentity);
    EXPECT_EQ(*vault->entries.lock(), Json::object());
    EXPECT_THAT(records.at(LogLevel::error), ElementsAre(HasSubstr("vault.json is unreadable")));
    EXPECT_THAT(files_named(folder.path(), "vault.corrupt-"), ElementsAre(damage));
    EXPECT_EQ(read_file(folder / "vault.json"), damage) << "left until the next save";

    ASSERT_TRUE(vault_put(*vault, "a", "1"));
    // The first save replaces a file that couldn't be read, so it must not copy that over the good
    // .bak. The second save replaces a readable file and makes the copy as usual.
    EXPECT_EQ(read_file(folder / "vault.json.bak"), R"({"good":1})");
    const std::string saved = read_file(folder / "vault.json").value_or("");
    ASSERT_TRUE(vault_put(*vault, "b", "2"));
    EXPECT_EQ(read_file(folder / "vault.json.bak"), saved) << "a file that read is kept again";
  }
}

TEST(VaultOpen, DamageThatCannotBeCopiedAsideIsMovedAsideByTheFirstSave) {
  TempFolder folder;
  write_file(folder / "vault.json.bak", R"({"good":1})");
  // The folder is there before the vault is opened, so opening notes the damage and the first save
  // moves it away. In AFailedSaveIsReportedAndUndone it appears after opening, and the save fails.
  block(folder / "vault.json");
  const CapturedRecords records;

  const auto vault = vault_open(folder.path(), kIdentity);
  EXPECT_THAT(records.at(LogLevel::error),
              testing::Contains(HasSubstr("vault.json not copied aside")));
  ASSERT_TRUE(vault_put(*vault, "a", "1"));
  EXPECT_TRUE(is_file(folder / "vault.json"));
  EXPECT_EQ(read_file(folder / "vault.json.bak"), R"({"good":1})");
  // The folder still has its content under the new name.
  EXPECT_THAT(list_folder(folder.path()), testing::Contains(testing::Truly([](const fs::path& p) {
                return to_text(p.filename()).starts_with("vault.corrupt-") &&
                       is_folder(p / "in the way");
              })));
}

TEST(VaultOpen, KeyFileThatCannotBeCopiedAsideIsLeftAlone) {
  TempFolder folder;
  write_file(folder / "vault.key", "precious");
  // The copy is named by the second it is made in.
  for (int second = -2; second <= 30; ++second) {
    block(folder / format_local(unix_now() + second * 1000, "vault.key.unreadable-%Y%m%d%H%M%S"));
  }
  const CapturedRecords records;

  const auto vault = vault_open(folder.path(), kIdentity);
  EXPECT_EQ(read_file(folder / "vault.key"), "precious");
  EXPECT_THAT(records.at(LogLevel::error), ElementsAre(HasSubstr("vault.key not copied aside")));
  // The data key is held in memory, so secrets work in this run though vault.key doesn't contain
  // it.
  ASSERT_TRUE(vault_put(*vault, "a", "works this run"));
  EXPECT_EQ(vault_get(*vault, "a"), "works this run");
}

TEST(VaultOpen, KeyFileThatCannotBeWrittenKeepsItsOldContent) {
  TempFolder folder;
  write_file(folder / "vault.key", "unusable");
  // Only the temporary name is blocked. The copy aside succeeds, then writing the new key fails
  // before vault.key is touched.
  block(folder / "vault.key.tmp");
  const CapturedRecords records;

  const auto vault = vault_open(folder.path(), kIdentity);
  EXPECT_EQ(read_file(folder / "vault.key"), "unusable");
  EXPECT_THAT(files_named(folder.path(), "vault.key.unreadable-"), ElementsAre("unusable"));
  EXPECT_THAT(records.at(LogLevel::error), ElementsAre(HasSubstr("vault.key not written")));
  ASSERT_TRUE(vault_put(*vault, "a", "works this run"));
  EXPECT_EQ(vault_get(*vault, "a"), "works this run");
}

TEST(VaultSave, AfterARestoreOnlyTheRestoreWritesTheFiles) {
  TempFolder folder;
  const auto vault = vault_open(folder.path(), kIdentity);
  ASSERT_TRUE(vault_put(*vault, "a", "before"));
  const std::string restored = read_file(folder / "vault.json").value_or("");

  vault_stop_saving(*vault);
  // Still reports success, though only the entries in memory change.
  ASSERT_TRUE(vault_put(*vault, "a", "after"));
  EXPECT_EQ(vault_get(*vault, "a"), "after") << "holds for this run";
  EXPECT_EQ(read_file(folder / "vault.json"), restored);
  // The first save had no earlier file to copy, so a .bak here would mean that a second save took
  // place.
  EXPECT_FALSE(path_exists(folder / "vault.json.bak"));
}

}  // namespace
}  // namespace solvane
