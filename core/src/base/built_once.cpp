#include "base/built_once.h"

namespace solvane {

BuiltOnce::Text BuiltOnce::get(std::uint64_t version, const Build& build) {
  // Held while building, so that those who ask meanwhile take the one text built.
  const std::lock_guard lock(mutex_);
  if (version_ == version) {
    if (Text held = text_.lock()) return held;
  }
  Text built = build(last_size_);
  if (built) {
    version_ = version;
    text_ = built;
    last_size_ = built->size();
  }
  return built;
}

}  // namespace solvane
