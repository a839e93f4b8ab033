#include "base/json.h"

#include <gmock/gmock.h>

namespace solvane {
namespace {

TEST(JsonParse, ReadsAHalfSurrogatePairAsReplacementCharacter) {
  const struct {
    const char* text;
    const char* value;
  } cases[] = {
      {R"("a\ud800b")", "a\uFFFDb"},    {R"("\udc00\ud800")", "\uFFFD\uFFFD"},
      {R"("\ud83c")", "\uFFFD"},        {R"("\ud83c\udf99")", "\U0001F399"},
      {R"("\ud83c\u0041")", "\uFFFDA"}, {R"("\\ud800")", "\\ud800"},
      {R"("\\\ud800")", "\\\uFFFD"},
  };
  for (const auto& [text, value] : cases) {
    const auto parsed = json_parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(as_text(*parsed), value) << text;
  }
  const auto request = json_parse(R"({"id":7,"m":"library:list","p":{"q":"\ud800"}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(int_at(*request, "id"), 7);
}

TEST(JsonParse, RefusesWhatIsNotJson) {
  for (const char* text : {"", "{", R"("\u12")", R"("\uZZZZ")", "[1,]"}) {
    EXPECT_FALSE(json_parse(text)) << text;
  }
  EXPECT_FALSE(json_parse(std::string(200, '[') + std::string(200, ']')));
}

}  // namespace
}  // namespace solvane
