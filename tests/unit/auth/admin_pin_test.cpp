/*
 * Checks how the admin PIN is set, verified and cleared, using a vault in a temporary folder. The
 * PIN is kept as a salted scrypt hash in the vault's "__pin" entry, which some tests read from
 * disk or overwrite by hand. Verification takes the pause for a wrong PIN as an argument, so tests
 * can count pauses, forbid them or block inside one. The last two tests use that to hold the
 * vault's single turn while other threads try to check.
 */
#include "auth/admin_pin.h"

#include <gmock/gmock.h>

#include <future>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "support/test_station.h"
#include "vault/vault.h"

namespace solvane {
namespace {

using testing::SizeIs;

struct PinVault {
  // Declared before the vault, so the folder exists when the vault opens and is removed after the
  // vault has gone.
  TempFolder folder;
  std::unique_ptr<Vault> vault = vault_open(folder.path(), "this-computer");
};

/// A pause that does not wait, for checks that are meant to pass.
void no_pause() { ADD_FAILURE() << "paused"; }

TEST(AdminPin, AcceptsFourToTwelveDigitsOnly) {
  PinVault pin;
  // The bounds are tested one digit outside, at 3 and 13, and below at 4 and 12. The last text is
  // four Arabic-Indic digits: being a digit in Unicode is not enough.
  for (const std::string_view refused :
       {"123", "1234567890123", "12a4", "12 34", " 1234", "1234\n", "", "١٢٣٤"}) {
    const auto set = admin_pin_set(*pin.vault, refused);
    ASSERT_FALSE(set) << refused;
    EXPECT_EQ(set.error(), "PIN must be 4–12 digits");
  }
  EXPECT_FALSE(admin_pin_is_set(*pin.vault));
  // A refused PIN writes nothing, and opening the vault has not made the file either.
  EXPECT_FALSE(path_exists(pin.folder / "vault.json"));
  for (const std::string_view accepted : {"0000", "123456789012"}) {
    ASSERT_TRUE(admin_pin_set(*pin.vault, accepted)) << accepted;
    EXPECT_TRUE(admin_pin_verify(*pin.vault, accepted, no_pause));
  }
}

TEST(AdminPin, WithoutAPinEveryTextPasses) {
  PinVault pin;
  for (const std::string_view text : {"", "anything", "1234"}) {
    EXPECT_TRUE(admin_pin_verify(*pin.vault, text, no_pause));
  }
}

TEST(AdminPin, RecordIsTheScryptHashOfThePinAndSurvivesARestart) {
  PinVault pin;
  ASSERT_TRUE(admin_pin_set(*pin.vault, "01234"));
  const Json saved = json_literal(read_file(pin.folder / "vault.json").value_or(""));
  const Json& record = member(saved, "__pin");
  ASSERT_THAT(members(record), SizeIs(2));
  const std::string salt = base64_decode(text_at(record, "salt")).value_or("");
  EXPECT_THAT(salt, SizeIs(16));
  EXPECT_EQ(base64_decode(text_at(record, "hash")), scrypt_key("01234", salt));
  // Ordinary reads of the vault do not reveal the record, though it lies among the other entries.
  EXPECT_EQ(vault_get(*pin.vault, "__pin"), std::nullopt);

  const auto reopened = vault_open(pin.folder.path(), "this-computer");
  EXPECT_TRUE(admin_pin_is_set(*reopened));
  EXPECT_TRUE(admin_pin_verify(*reopened, "01234", no_pause));
  int pauses = 0;
  // The PIN is compared as text: "1234" fails against "01234" though the numbers are equal, and a
  // trailing space is not trimmed.
  for (const std::string_view wrong : {"1234", "012340", "", "01234 "}) {
    EXPECT_FALSE(admin_pin_verify(*reopened, wrong, [&] { ++pauses; })) << wrong;
  }
  EXPECT_EQ(pauses, 4);

  ASSERT_TRUE(admin_pin_clear(*reopened));
  EXPECT_FALSE(admin_pin_is_set(*reopened));
  EXPECT_TRUE(admin_pin_verify(*reopened, "9999", no_pause));
}

TEST(AdminPin, ADamagedRecordNeverVerifies) {
  const std::string salt(16, 's');
  const std::string hash = base64_encode(scrypt_key("1234", salt));
  const std::string salt_text = base64_encode(salt);
  PinVault pin;
  *pin.vault->entries.lock() = {{"__pin", {{"hash", hash}, {"salt", salt_text}}}};
  // Shows that the handmade record is valid, so the refusals below come from the damage alone.
  ASSERT_TRUE(admin_pin_verify(*pin.vault, "1234", no_pause)) << "the undamaged record";

  // In turn: a salt of 23 characters, which is not whole base64; a hash three bytes short that
  // still decodes; a hash with one byte too many, which a comparison of the common length would
  // accept; no hash at all; and no object at all.
  const Json records[] = {
      {{"hash", hash}, {"salt", salt_text.substr(1)}},
      {{"hash", hash.substr(4)}, {"salt", salt_text}},
      {{"hash", base64_encode(scrypt_key("1234", salt) + "x")}, {"salt", salt_text}},
      {{"salt", salt_text}},
      nullptr,
  };
  for (const Json& record : records) {
    *pin.vault->entries.lock() = {{"__pin", record}};
    // A damaged record still counts as a PIN. If it counted as none, every text would pass.
    EXPECT_TRUE(admin_pin_is_set(*pin.vault));
    EXPECT_FALSE(admin_pin_verify(*pin.vault, "1234", [] {})) << record;
  }
}

TEST(AdminPin, AChangeThatCannotBeSavedIsNotMade) {
  PinVault pin;
  // A folder that is not empty stands where the vault writes its temporary file, so saving fails.
  // The PIN in memory must then stay as it was, both for setting and for clearing.
  make_folders(pin.folder / "vault.tmp" / "in the way");
  const auto set = admin_pin_set(*pin.vault, "1234");
  ASSERT_FALSE(set);
  EXPECT_THAT(set.error(), testing::HasSubstr("directory"));
  EXPECT_FALSE(admin_pin_is_set(*pin.vault));

  remove_path(pin.folder / "vault.tmp");
  ASSERT_TRUE(admin_pin_set(*pin.vault, "1234"));
  make_folders(pin.folder / "vault.tmp" / "in the way");
  EXPECT_FALSE(admin_pin_clear(*pin.vault));
  EXPECT_TRUE(admin_pin_is_set(*pin.vault));
}

TEST(AdminPin, ChecksTakeTurnsAndAWrongPinHoldsItsTurnThroughThePause) {
  PinVault pin;
  ASSERT_TRUE(admin_pin_set(*pin.vault, "2468"));
  // Tries the lock from a new thread, because the pause runs on the thread that holds the turn,
  // and a thread must not try a standard mutex it already owns.
  const auto turn_is_free = [&] {
    return std::async(std::launch::async,
                      [&] {
                        if (!pin.vault->pin_check.try_lock()) return false;
                        pin.vault->pin_check.unlock();
                        return true;
                      })
        .get();
  };

  constexpr int kGuessers = 6;
  std::atomic<int> pausing = 0;
  std::atomic<int> most_pausing = 0;
  std::atomic<int> pauses = 0;
  std::atomic<bool> held_turn = true;
  const WrongPinPause pause = [&] {
    // Were two pauses to overlap, the second would count 2 here, and most_pausing would no longer
    // be 1.
    const int now = ++pausing;
    most_pausing = std::max(most_pausing.load(), now);
    if (turn_is_free()) held_turn = false;
    --pausing;
    ++pauses;
  };
  std::vector<std::thread> guessers;
  for (int i = 0; i < kGuessers; ++i) {
    guessers.emplace_back(
        [&, i] { EXPECT_FALSE(admin_pin_verify(*pin.vault, std::to_string(1000 + i), pause)); });
  }
  for (std::thread& guesser : guessers) guesser.join();

  EXPECT_EQ(pauses, kGuessers);
  EXPECT_EQ(most_pausing, 1);
  EXPECT_TRUE(held_turn);
  EXPECT_TRUE(turn_is_free());
}

TEST(AdminPin, ACallerHasTwoChecksAtATimeAndHoldsUpNoOtherCaller) {
  PinVault pin;
  ASSERT_TRUE(admin_pin_set(*pin.vault, "2468"));
  std::promise<void> paused;
  std::promise<void> resume;
  const std::shared_future<void> resumed = resume.get_future().share();
  // Good for one wrong check: a second call would set the promise again, which throws.
  const WrongPinPause hold = [&] {
    paused.set_value();
    resumed.wait();
  };
  const auto check = [&](std::string_view caller, std::string_view guess) {
    return std::async(std::launch::async, [&pin, caller, guess] {
      return admin_pin_verify_for(*pin.vault, caller, guess, no_pause);
    });
  };
  const auto waiting = [&](std::string_view caller) {
    return pin.vault->pin_callers.lock()->contains(sha256_hex(caller));
  };

  auto first = std::async(std::launch::async,
                          [&] { return admin_pin_verify_for(*pin.vault, "desk", "1111", hold); });
  // From here the first check holds the turn and its caller has an entry, so the at() in the loop
  // below finds it. The loop then waits until the second check is counted; without it, the third
  // could take the second place and not be refused.
  paused.get_future().wait();
  auto typed_again = check("desk", "2468");
  while (pin.vault->pin_callers.lock()->at(sha256_hex("desk")) < 2) std::this_thread::yield();
  auto third = check("desk", "2468");
  auto other = check("studio", "2468");
  EXPECT_EQ(third.wait_for(20s), std::future_status::ready) << "not held up by the turn";
  EXPECT_EQ(third.get(), PinAnswer::busy);
  // The first check has to be released before any get() below, since the checks waiting for the
  // turn cannot finish until it does.
  resume.set_value();
  EXPECT_EQ(first.get(), PinAnswer::wrong);
  EXPECT_EQ(typed_again.get(), PinAnswer::right) << "a check waiting behind the first counts";
  EXPECT_EQ(other.get(), PinAnswer::right) << "another caller waits for its turn";
  EXPECT_FALSE(waiting("desk")) << "the places are given back";
  EXPECT_EQ(check("desk", "2468").get(), PinAnswer::right);

  ASSERT_TRUE(admin_pin_clear(*pin.vault));
  EXPECT_EQ(check("desk", "").get(), PinAnswer::right);
}

}  // namespace
}  // namespace solvane
