#include <gmock/gmock.h>

#include <functional>

#include "child_program.h"
#include "platform/system.h"
#include "platform_fixture.h"

namespace solvane {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// Bounds a wait that only a fault makes long, so that the fault fails the test instead of
/// hanging it.
constexpr auto kBound = 60s;

std::unique_ptr<Process> start(Command command) {
  auto started = Process::start(command);
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(*started) : nullptr;
}

/// What the child has written once it has written `mark`, or all it wrote when it never does.
std::string read_until(Process& child, std::string_view mark) {
  std::string output;
  char buffer[64];
  while (output.find(mark) == std::string::npos) {
    const auto count = child.output.read(buffer);
    if (!count || *count == 0) break;
    output.append(buffer, *count);
  }
  EXPECT_THAT(output, HasSubstr(mark));
  return output;
}

TEST(Process, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments{
      "plain",      "",           "two words",     "tab\there",         "say \"hi\"",
      "trailing\\", "dir\\\\",    "back\\\"slash", "\\\\server\\share", "ünïcødé ☃ 日本",
      "%PATH%",     "a&b|c<d>e^", "--child"};
  Command command = child_command({"arguments"});
  command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
  const auto run = run_and_capture(command, kBound);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->status.code, 0);
  std::string output = run->output;
  std::erase(output, '\r');
  EXPECT_EQ(output, hex_lines(arguments));
}

class ProcessInFolder : public TempFolderTest {};

TEST_F(ProcessInFolder, StartsInTheWorkingFolderItIsGiven) {
  const fs::path folder = folder_ / to_path("Aufnahmen ☃ 日本");
  ASSERT_TRUE(make_folders(folder));
  Command command = child_command({"working-folder"});
  command.working_folder = folder;
  const auto run = run_and_capture(command, kBound);
  ASSERT_TRUE(run) << run.error();
  std::string output = run->output;
  std::erase(output, '\r');
  EXPECT_EQ(output, hex_lines({to_text(fs::canonical(folder))}));
}

TEST(Process, GivesTheExitCode) {
  const auto child = start(child_command({"exit", "7"}));
  ASSERT_TRUE(child);
  EXPECT_EQ(child->wait().code, 7);
}

TEST(Process, PipesReachTheProgramBothWays) {
  Command command = child_command({"echo"});
  command.input = Stdio::pipe;
  command.output = Stdio::pipe;
  const auto child = start(command);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->input.write("on air"));
  child->input.close();
  EXPECT_EQ(child->output.read_to_end().value_or(""), "on air");
  EXPECT_EQ(child->wait().code, 0);
}

TEST(Process, KillOrInterruptEndsAProgramThatWaits) {
  const std::pair<const char*, void (Process::*)()> ways[] = {{"kill", &Process::kill},
                                                              {"interrupt", &Process::interrupt}};
  for (const auto& [name, end] : ways) {
    Command command = child_command({"wait-for-input"});
    command.input = Stdio::pipe;
    const auto child = start(command);
    ASSERT_TRUE(child);
    ((*child).*end)();
    const auto ended = child->wait_for(kBound);
    ASSERT_TRUE(ended) << name;
    // Not the clean end that closing its input would give.
    EXPECT_FALSE(ended->code == 0) << name;
    // Harmless once it has ended.
    ((*child).*end)();
  }
}

TEST(Process, AMissingProgramIsAnError) {
  const auto started = Process::start({.program = system_temp_dir() / "no-such-program"});
  ASSERT_FALSE(started);
  EXPECT_FALSE(started.error().empty());
}

// A child that held the pipe of another would keep that one from ever seeing the end of input.
TEST(Process, AChildInheritsNoOtherHandles) {
  Command command = child_command({"wait-for-input"});
  command.input = Stdio::pipe;
  const auto first = start(command);
  const auto second = start(command);
  ASSERT_TRUE(first && second);
  first->input.close();
  const auto ended = first->wait_for(kBound);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0);
  second->input.close();
  EXPECT_EQ(second->wait().code, 0);
}

/// Starts a program that starts another writing into the same output, lets `end` end the first,
/// and tells whether the other outlived it: the output ends only when both have ended.
bool grandchild_outlives(const char* binding, const std::function<void(Process&)>& end) {
  Command command = child_command({"start-grandchild", binding});
  command.input = Stdio::pipe;
  command.output = Stdio::pipe;
  const auto child = start(command);
  if (!child) return true;
  read_until(*child, "started");
  end(*child);
  child->wait();
  return child->output.read_to_end().value_or("").find("survived") != std::string::npos;
}

TEST(Process, ChildrenThatDieWithTheirParentDo) {
  // Whether it ends by itself or is killed.
  EXPECT_FALSE(grandchild_outlives("bound", [](Process& child) { child.input.close(); }));
  EXPECT_FALSE(grandchild_outlives("bound", [](Process& child) { child.kill(); }));
}

TEST(Process, KillEndsWhatTheProgramStartedInItsGroup) {
  EXPECT_FALSE(grandchild_outlives("grouped", [](Process& child) { child.kill(); }));
}

TEST(Process, ProgramsAreFoundWithoutTheirSuffix) {
  const auto executable = executable_path();
  ASSERT_TRUE(executable);
  const std::string name = to_text(fs::path(*executable).replace_extension().filename());
  EXPECT_EQ(find_program(executable->parent_path(), name), executable);
  EXPECT_FALSE(find_program(executable->parent_path(), "no-such-program"));
}

}  // namespace
}  // namespace solvane
