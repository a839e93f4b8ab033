/*
 * Checks that overlong_request_text finds a text beyond the limit at any depth of a request.
 */
#include "api/dispatch.h"

#include <gmock/gmock.h>

namespace solvane {
namespace {

TEST(RequestTexts, AnyTextLongerThanARealOneIsFound) {
  const std::string longest(kLongestRequestText, 'x');
  const std::string longer = longest + "x";
  // A text at the limit passes and one character more is reported with its length, also when it is
  // a member's name, as in "cfg".
  const struct {
    Json params;
    std::optional<std::size_t> found;
  } cases[] = {
      {Json(), std::nullopt},
      {{{"name", longest}, {"items", {{{"trackId", longest}}}}}, std::nullopt},
      {longer, longer.size()},
      {{{"items", {1, {{"trackId", longer}}}}}, longer.size()},
      {{{"cfg", {{longer, true}}}}, longer.size()},
      {Json::array({Json::array({longer})}), longer.size()},
  };
  for (const auto& [params, found] : cases) {
    EXPECT_EQ(overlong_request_text(params), found) << json_dump(params).substr(0, 80);
  }
}

}  // namespace
}  // namespace solvane
