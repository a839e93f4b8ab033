/*
 * Runs a child role when the first argument is the child flag, before GoogleMock sees the
 * arguments; otherwise runs the tests.
 */
#include <gmock/gmock.h>

#include "child_program.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = solvane::program_arguments(argc, argv);
  if (arguments.size() >= 2 && arguments[1] == solvane::kChildFlag) {
    return solvane::run_child_program({arguments.begin() + 2, arguments.end()});
  }
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
