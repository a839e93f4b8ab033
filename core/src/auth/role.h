#pragma once

#include "base/enum_names.h"

namespace solvane {

/// What a computer is for, and so what it may do. The studio's own windows may do everything.
enum class Role { studio, presenter, producer, scheduler, traffic, recorder, dj };

inline constexpr EnumNames<Role, 7> kRoleNames{
    {"studio", "presenter", "producer", "scheduler", "traffic", "recorder", "dj"}};

}  // namespace solvane
