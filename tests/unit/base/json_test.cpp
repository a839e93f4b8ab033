/*
 * Exercises the JSON parser, its metered variant and the functions that write a value or count its
 * written size. The metered tests compare the byte figure handed to a callback with the growth of
 * the heap, and check that the callback's refusal ends the parse. The last test holds the size
 * count and the appending writer to what json_dump itself gives.
 */
#include "base/json.h"

#include <gmock/gmock.h>
#include <malloc.h>

#include <algorithm>
#include <functional>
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
  // Balanced brackets, so it is the depth of 200 that is refused.
  EXPECT_FALSE(json_parse(std::string(200, '[') + std::string(200, ']')));
}

/// What the heap holds now: small blocks and mapped ones.
std::size_t heap_in_use() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

/// A text of `count` pieces made by `piece`, between `open` and `close`.
std::string repeated(std::string_view open, std::size_t count,
                     const std::function<std::string(std::size_t)>& piece, std::string_view close) {
  std::string text(open);
  for (std::size_t i = 0; i < count; ++i) text += (i > 0 ? "," : "") + piece(i);
  return text += close;
}

TEST(JsonParseMetered, ToldAtLeastWhatTheTreeTakesAndNotTwiceAsMuch) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps its own books";
#endif
  const std::string item =
      R"({"kind":"track","note":"Read the station ident","trackId":"a3f09c2b71de44"})";
  // The shapes spread the memory differently: many tiny nodes, keys, plain values, texts with
  // blocks of their own, one large block, and a mixture.
  const std::pair<const char*, std::string> shapes[] = {
      {"empty objects", repeated(
                            "[", 100'000, [](auto) { return "{}"; }, "]")},
      {"members", repeated(
                      "{", 50'000, [](auto i) { return fmt::format(R"("k{}":{})", i, i); }, "}")},
      {"numbers", repeated(
                      "[", 200'000, [](auto i) { return std::to_string(i); }, "]")},
      {"texts", repeated(
                    "[", 2'000, [](auto) { return '"' + std::string(1000, 'x') + '"'; }, "]")},
      {"one long text", '"' + std::string(4 << 20, 'x') + '"'},
      {"a playlist", R"({"items":)" + repeated(
                                          "[", 5'000, [&](auto) { return item; }, "]}")},
  };
  for (const auto& [shape, text] : shapes) {
    std::size_t told = 0;
    const std::size_t before = heap_in_use();
    const auto tree = json_parse_metered(text, [&](std::size_t bytes) {
      told = bytes;
      return true;
    });
    // Read while the tree is still alive, or its blocks would be missing. The input was built
    // before the first reading and so does not count.
    const std::size_t taken = heap_in_use() - before;
    ASSERT_TRUE(tree) << shape;
    EXPECT_GE(told, taken) << shape;
    EXPECT_LE(told, 2 * taken) << shape;
  }
}

TEST(JsonParseMetered, StopsAsSoonAsTheMeterRefuses) {
  constexpr std::size_t kMost = 1 << 20;
  // The text is 600,001 bytes, less than kMost, so it is the tree's size that goes past the limit.
  const std::string text = repeated(
      "[", 200'000, [](auto) { return "{}"; }, "]");
  std::size_t most_told = 0;
  std::size_t calls = 0;
  const auto tree = json_parse_metered(text, [&](std::size_t bytes) {
    most_told = std::max(most_told, bytes);
    ++calls;
    return bytes <= kMost;
  });
  EXPECT_FALSE(tree);
  EXPECT_GT(most_told, kMost);
  EXPECT_LT(most_told, kMost + (128 << 10)) << "told in steps";
  // 1 MiB is eight times 128 KiB, so smaller steps take more than eight calls to pass it.
  EXPECT_GT(calls, 8U);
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
    // The limit is inclusive: a dump of exactly that size is counted, and one byte less gives
    // none.
    EXPECT_EQ(json_dump_size(value, size), size);
    EXPECT_EQ(json_dump_size(value, size - 1), std::nullopt);
    std::string appended = "[";
    json_dump_append(appended, value);
    EXPECT_EQ(appended, "[" + json_dump(value)) << "appended as dumped";
  }
}

}  // namespace
}  // namespace solvane
