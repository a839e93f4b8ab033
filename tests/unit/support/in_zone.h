#pragma once

#include <gtest/gtest.h>

#include "base/local_time.h"

namespace solvane {

/// Runs a test in a named time zone, and puts the computer's back after it.
class InZone {
 public:
  explicit InZone(const std::string& name) { EXPECT_TRUE(set_local_zone(name)) << name; }
  InZone(const InZone&) = delete;
  ~InZone() { set_local_zone("localtime"); }
};

/// The instant of a local date and time in the zone in force.
inline UnixMs local_ms(int year, int month, int day, int hour = 0, int minute = 0) {
  return from_local(DateTime(year, month, day, hour, minute, 0)).instant;
}

}  // namespace solvane
