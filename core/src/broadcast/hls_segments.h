#pragma once

// The HLS segments as listeners fetch them. Every listener asks for the newest segment within the
// same few seconds, so each is read once and sent to all of them from one copy, counted once in
// what the studio holds for its peers. Any thread may call it.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/guarded.h"
#include "http/budget.h"
#include "platform/files.h"

namespace solvane {

class HlsSegments {
 public:
  explicit HlsSegments(fs::path folder) : folder_(std::move(folder)) {}

  /// The segment's bytes as the file holds them now, taken from `budget` for as long as anyone
  /// sends them. Nothing when the file is missing; null when the budget has no room for it.
  std::optional<http::SharedBytes> read(std::string_view name,
                                        std::shared_ptr<http::ByteBudget> budget);

 private:
  struct Known {
    FileInfo info;
    /// Held by the responses that send it; gone with the last of them.
    std::weak_ptr<const std::string> bytes;
  };

  const fs::path folder_;
  Guarded<std::map<std::string, Known, std::less<>>> known_;
};

}  // namespace solvane
