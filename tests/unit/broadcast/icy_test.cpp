/*
 * Checks the title blocks for in-band titles and the two predicates on a request's value and a
 * codec's name. A block is one byte that counts units of 16, then the text, then zeros up to the
 * end of the last unit.
 */
#include "broadcast/icy.h"

#include <gtest/gtest.h>

namespace solvane {
namespace {

TEST(IcyTest, TitleBlocksArePaddedToUnitsOfSixteen) {
  struct Case {
    std::string title;
    std::string text;
  };
  const Case cases[] = {
      {"Rock 'n' Roll", "StreamTitle='Rock \u2019n\u2019 Roll';"},
      {"", "StreamTitle='';"},
      {"A - B", "StreamTitle='A - B';"},
      {std::string(250, 'x'), "StreamTitle='" + std::string(200, 'x') + "';"},
      {std::string(199, 'x') + "'", "StreamTitle='" + std::string(199, 'x') + "\u2019';"},
  };
  for (const Case& c : cases) {
    const std::string block = icy_title_block(c.title);
    // Rounded up: the 250 x's are cut to 200, which makes 215 bytes of text and 230 / 16 = 14
    // units.
    const std::size_t units = (c.text.size() + 15) / 16;
    ASSERT_EQ(block.size(), 1 + 16 * units) << c.title;
    EXPECT_EQ(static_cast<unsigned char>(block[0]), units) << c.title;
    EXPECT_EQ(block.substr(1, c.text.size()), c.text) << c.title;
    // Without padding the search starts at the block's end and finds nothing.
    EXPECT_EQ(block.find_first_not_of('\0', 1 + c.text.size()), std::string::npos) << c.title;
  }
  EXPECT_EQ(icy_title_block("Rock 'n' Roll").size(), 33U);  // 32 bytes of text, no padding
  EXPECT_EQ(icy_title_block("").size(), 17U);               // 15 bytes and one zero
}

TEST(IcyTest, OnlyAOneAsksForTitles) {
  // Blanks around the 1 are ignored, other control characters are not.
  const std::pair<std::string_view, bool> cases[] = {
      {"1", true},     {" 1", true}, {"1\t", true}, {"0", false},
      {"true", false}, {"", false},  {"11", false}, {"1\x01", false},
  };
  for (const auto& [value, wanted] : cases) EXPECT_EQ(icy_requested(value), wanted) << value;
  EXPECT_TRUE(icy_codec("mp3"));
  EXPECT_TRUE(icy_codec("aac"));
  for (const char* codec : {"opus", "vorbis", "AAC", ""}) EXPECT_FALSE(icy_codec(codec)) << codec;
}

}  // namespace
}  // namespace solvane
