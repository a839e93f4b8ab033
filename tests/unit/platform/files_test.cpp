/*
 * Exercises the file functions on real files inside the temporary folder that the fixture makes
 * for each test. Contents are written, replaced, copied or moved and then read back, so a result
 * is judged by what is on disk as well as by the returned value. Failures are expected as error
 * values, in places with their exact text.
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "platform_fixture.h"

namespace solvane {
namespace {

using FilesTest = TempFolderTest;

constexpr std::string_view kUnicodeName = "Sendeplan ☃ Ünïcødé 日本.json";

TEST_F(FilesTest, UnicodeNamesSurviveEveryOperation) {
  const fs::path file = folder_ / to_path(kUnicodeName);
  ASSERT_TRUE(write_file(file, "first"));
  ASSERT_TRUE(replace_file(file, "second"));
  EXPECT_EQ(read_file(file).value_or(""), "second");
  // Six bytes is "second" alone, with nothing left of the earlier content.
  EXPECT_EQ(file_info(file)->size, 6U);
  EXPECT_FALSE(path_exists(fs::path(file) += ".tmp"));

  const auto entries = list_folder(folder_);
  // A single entry shows that replacing left no helper file under any name.
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(to_text(entries[0].filename()), kUnicodeName);

  const fs::path copy = folder_ / to_path("Kopie ☃.json");
  ASSERT_TRUE(copy_over(file, copy));
  // Changing the original first proves that the copy is independent: moving it back must restore
  // "second" over "third".
  ASSERT_TRUE(write_file(file, "third"));
  ASSERT_TRUE(move_over(copy, file));
  EXPECT_EQ(read_file(file).value_or(""), "second");
  EXPECT_FALSE(path_exists(copy));
}

TEST_F(FilesTest, AppendsAndReadsAtAnOffset) {
  const fs::path file = folder_ / "solvane.log";
  // Opening anew for each line shows that the second opening keeps the first line.
  for (const std::string_view line : {"one\n", "two\n"}) {
    auto log = File::open_for_appending(file);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->write(line));
  }
  auto log = File::open_for_reading(file);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->size().value_or(0), 8U);
  char buffer[16];
  const auto count = log->read_at(4, buffer);
  ASSERT_TRUE(count);
  EXPECT_EQ(std::string_view(buffer, *count), "two\n");
  // Reading at the end succeeds with zero bytes; the fallback of 99 keeps an error from passing as
  // that.
  EXPECT_EQ(log->read_at(8, buffer).value_or(99), 0U);
}

TEST_F(FilesTest, FoldersAreMadeOnce) {
  const fs::path backup = folder_ / to_path("2026-01-01 Sicherung ☃");
  EXPECT_EQ(make_new_folder(backup).value_or(false), true);
  // An existing folder is a success holding false, not an error, and the fallback of true makes an
  // error fail here.
  EXPECT_EQ(make_new_folder(backup).value_or(true), false);
  EXPECT_TRUE(make_private_folder(folder_ / "private"));
  EXPECT_TRUE(make_private_folder(folder_ / "private"));
  EXPECT_TRUE(is_folder(folder_ / "private"));
  EXPECT_EQ(file_info(backup)->size, 0U);
}

TEST_F(FilesTest, FailuresAreErrorsWithTheSystemsText) {
  const auto missing = File::open_for_reading(folder_ / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(file_info(folder_ / "missing.json"));
  EXPECT_FALSE(make_new_folder(folder_ / "missing" / "inner"));
}

TEST_F(FilesTest, ANamedFileIsReadOnlyWhenRegularAndSmallEnough) {
  const fs::path file = folder_ / "list.m3u";
  ASSERT_TRUE(write_file(file, "12345678"));
  EXPECT_EQ(read_regular_file(file, 8).value_or(""), "12345678");
  // The limit is inclusive: eight bytes pass a limit of 8 and fail one of 7.
  EXPECT_EQ(read_regular_file(file, 7), Failure("The file is larger than 7 bytes"));
  EXPECT_EQ(read_regular_file(folder_, 8), Failure("Not a file (a folder, a device or a pipe)"));
  EXPECT_FALSE(read_regular_file(folder_ / "missing.m3u", 8));
  EXPECT_EQ(check_regular_file(file, 7), Failure("The file is larger than 7 bytes"));
  EXPECT_EQ(check_regular_file(folder_, 8), Failure("Not a file (a folder, a device or a pipe)"));
  EXPECT_TRUE(check_regular_file(file, 8));
  EXPECT_TRUE(check_regular_file(folder_ / "missing.m3u", 8)) << "nothing there to lose";
}

#ifndef _WIN32
TEST_F(FilesTest, TellsWhichFilesOfAFolderAreHeldOpen) {
  const fs::path inside = folder_ / "profile";
  // Shares its first letters with `inside`, so matching paths by bare text prefix would wrongly
  // report its file.
  const fs::path beside = folder_ / "profile-old";
  ASSERT_TRUE(make_folders(inside / "Local Storage"));
  ASSERT_TRUE(make_folders(beside));
  EXPECT_THAT(files_held_open_in(inside), testing::IsEmpty());

  auto cookies = File::create(inside / "Local Storage" / "Cookies");
  auto other = File::create(beside / "Cookies");
  ASSERT_TRUE(cookies && other);
  const auto held = files_held_open_in(inside);
  ASSERT_EQ(held.size(), 1U);
  // The reported path is compared in resolved form, since the temporary folder may be reached
  // through a link.
  EXPECT_EQ(held[0], fs::canonical(inside / "Local Storage" / "Cookies"));
  cookies->close();
  EXPECT_THAT(files_held_open_in(inside), testing::IsEmpty());
  EXPECT_THAT(files_held_open_in(folder_ / "missing"), testing::IsEmpty());
}
#endif

TEST(Paths, ANulCannotCutAPathShort) {
  // The explicit length of 9 carries the NUL and what follows it into the view; a plain literal
  // would stop after "safe".
  const fs::path path = to_path(std::string_view("safe\0evil", 9));
  const auto& native = path.native();
  EXPECT_EQ(std::count(native.begin(), native.end(), 0), 0);
  EXPECT_EQ(to_text(to_path("Ünïcødé ☃")), "Ünïcødé ☃");
}

}  // namespace
}  // namespace solvane
