#pragma once

#include <gtest/gtest.h>

#include <random>

#include "platform/files.h"
#include "platform/system.h"

namespace solvane {

/// A new, empty folder of the system's temporary folder for each test, removed after it.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (;;) {
      folder_ = system_temp_dir() / fmt::format("solvane-platform-{:08x}", random());
      const auto made = make_new_folder(folder_);
      ASSERT_TRUE(made) << made.error();
      if (*made) break;
    }
  }
  void TearDown() override { remove_path(folder_); }

  fs::path folder_;
};

}  // namespace solvane
