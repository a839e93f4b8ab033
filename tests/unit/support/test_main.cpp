// The main of the unit test programs. The studio ignores broken pipes from its start, so a test
// that writes to a child or a socket that has gone sees the error the studio would, instead of
// being ended by the signal.
#include <gmock/gmock.h>

#include "platform/system.h"

int main(int argc, char** argv) {
  solvane::ignore_broken_pipes();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
