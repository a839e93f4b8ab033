#include "base/json.h"

#include <gmock/gmock.h>

#include <limits>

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

TEST(JsonDumpSize, CountsWhatTheDumpWritesAndStopsPastTheMost) {
  const Json values[] = {
      Json(),
      json_literal(R"({"b":[1,2.5,-3,183.0,true,null],"a":"x\"y\n\u0001","é":"☃"})"),
      json_literal(R"([-7,18446744073709551615,0.1,1e300,-0.0,{},[],[[]],{"":{}}])"),
      Json(std::string("bad \xff UTF-8 \xe2\x82")),
      Json(std::string("\b\t\n\f\r\x01\x1f\x7f")),
      Json(std::numeric_limits<double>::infinity()),
      Json(std::string(10'000, 'x')),
  };
  for (const Json& value : values) {
    const std::size_t size = json_dump(value).size();
    EXPECT_EQ(json_dump_size(value), size) << json_dump(value);
    EXPECT_EQ(json_dump_size(value, size), size);
    EXPECT_EQ(json_dump_size(value, size - 1), std::nullopt);
  }
}

}  // namespace
}  // namespace solvane
