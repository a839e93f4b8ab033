/*
 * Checks the fixed index of method names, the table that binds handlers to them, and the hand-over
 * of ready-made reply text. The table accepts a handler only if the index knows the name and
 * allows that way of adding it.
 */
#include "api/method_table.h"

#include <gmock/gmock.h>

#include <set>

namespace solvane {
namespace {

const MethodTable::Method kAnswerTrue = [](Call&) -> Reply { return true; };

TEST(MethodIndex, NamesEachMethodOnceWithANamespace) {
  std::set<std::string_view> seen;
  for (const MethodInfo& info : method_index()) {
    EXPECT_TRUE(seen.insert(info.name).second) << info.name << " twice";
    EXPECT_NE(info.name.find(':'), std::string_view::npos) << info.name;
    // A method is either gate-only or has an admin lock, not both.
    EXPECT_FALSE(info.gate_only && info.lock != AdminLock::none) << info.name;
  }
  EXPECT_EQ(find_method_info("app:boot")->lock, AdminLock::none);
  EXPECT_EQ(find_method_info("permissions:save")->lock, AdminLock::checked_first);
  EXPECT_EQ(find_method_info("security:pairCode")->lock, AdminLock::checked_inside);
  EXPECT_TRUE(find_method_info("deck:play")->gate_only);
  EXPECT_EQ(find_method_info("App:boot"), nullptr) << "names are case-sensitive";
}

TEST(MethodTable, RefusesHandlersThatTheIndexDoesNotAllow) {
  MethodTable methods;
  methods.add("app:boot", kAnswerTrue);
  EXPECT_NE(methods.find("app:boot"), nullptr);
  // Refused in turn: a second handler for a name, a name outside the index, and two names added by
  // the wrong one of add and add_locked.
  EXPECT_THROW(methods.add("app:boot", kAnswerTrue), std::logic_error);
  EXPECT_THROW(methods.add("app:bootstrap", kAnswerTrue), std::logic_error);
  EXPECT_THROW(methods.add("log:exportCsv", kAnswerTrue), std::logic_error);
  EXPECT_THROW(methods.add_locked("log:read", kAnswerTrue), std::logic_error);
  methods.add_locked("backup:restore", kAnswerTrue);
  EXPECT_EQ(methods.find("backup:res"), nullptr);
}

TEST(PreparedReply, GivesItsTextOnceAndUncopiedToTheThreadThatRanTheMethod) {
  const auto listing = std::make_shared<const std::string>(R"({"tracks":[]})");
  const Reply reply = prepared_reply(listing);
  // Compares pointers, not characters, so a copy of the listing would fail.
  EXPECT_EQ(prepared_text(*reply), listing) << "the listing itself, shared";
  EXPECT_EQ(prepared_text(*reply), nullptr) << "taken once";
  // One made for a reply that then failed is let go by the next result.
  (void)prepared_reply(listing);
  EXPECT_EQ(prepared_text(Json(true)), nullptr);
  // Any reference left behind by the unused reply would show in this count.
  EXPECT_EQ(listing.use_count(), 1) << "held by the test alone";
}

}  // namespace
}  // namespace solvane
