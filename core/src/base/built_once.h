#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace solvane {

/// A large text made from one version of what it shows (a listing, a document), shared by everyone
/// who asks while that version stands and someone still holds it: so that many who ask at once
/// cost one text, not one each. Any thread may call it.
class BuiltOnce {
 public:
  using Text = std::shared_ptr<const std::string>;

  /// Told the size of the text built last (zero before the first), as a guess of the next one's.
  using Build = std::function<Text(std::size_t last_size)>;
  /// How a caller goes on once the build it found under way has ended, such as a task that posts
  /// itself again. Called on the thread that built, which must not wait for it.
  using Again = std::function<void()>;

  /// The text of `version`, or what `build` makes of it, kept for whoever asks next. One who finds
  /// a build under way is not held: nothing is given, and `again` is called once that build has
  /// ended. The text is null when `build` gives null.
  std::optional<Text> get(std::uint64_t version, const Build& build, Again again);

  /// The same for a caller that may wait, on a thread of its own and not the pool's: it waits for
  /// the build under way rather than build it too.
  Text get(std::uint64_t version, const Build& build);

 private:
  /// The text kept for `version`, or null, under the lock.
  Text kept(std::uint64_t version) const;
  /// Builds with the lock let go, and takes it again.
  Text build_now(std::unique_lock<std::mutex>& lock, std::uint64_t version, const Build& build);
  /// Keeps what was built and wakes who waited for it; leaves the lock let go.
  void finish(std::unique_lock<std::mutex>& lock, std::uint64_t version, const Text& built);

  std::mutex mutex_;
  std::condition_variable built_;
  bool building_ = false;
  std::vector<Again> waiting_;
  std::uint64_t version_ = 0;
  std::weak_ptr<const std::string> text_;
  std::size_t last_size_ = 0;
};

}  // namespace solvane
