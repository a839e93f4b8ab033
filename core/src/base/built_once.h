#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace solvane {

/// A large text made from one version of what it shows (a listing, a document), shared by everyone
/// who asks while that version stands and someone still holds it: so that many who ask at once
/// cost one text, not one each. Any thread may call it.
class BuiltOnce {
 public:
  using Text = std::shared_ptr<const std::string>;

  /// Told the size of the text built last (zero before the first), as a guess of the next one's.
  using Build = std::function<Text(std::size_t last_size)>;

  /// The text of `version`, or what `build` makes of it, kept for whoever asks next. Those who ask
  /// while it is built wait for it rather than build it too. Null when `build` gives null.
  Text get(std::uint64_t version, const Build& build);

 private:
  std::mutex mutex_;
  std::uint64_t version_ = 0;
  std::weak_ptr<const std::string> text_;
  std::size_t last_size_ = 0;
};

}  // namespace solvane
