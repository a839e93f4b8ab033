#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace solvane::http {

/// Bytes that many holders share, up to a limit, and a share of the budget it nests in, if any:
/// what it holds is held there too, so that it never takes more than the whole has room for. Any
/// thread may call it.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit, std::shared_ptr<ByteBudget> whole = nullptr)
      : limit_(limit), whole_(std::move(whole)) {}

  /// Takes `bytes` when they fit beside what is held already, here and in every budget it nests
  /// in; false, taking nothing, otherwise.
  bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t held() const { return held_; }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  const std::shared_ptr<ByteBudget> whole_;
  std::atomic<std::size_t> held_ = 0;
};

/// One budget for each address or computer, so that none takes the others' room in a shared one;
/// each nests in `whole` when it is given. Any thread may call it.
class PeerBudgets {
 public:
  explicit PeerBudgets(std::size_t limit, std::shared_ptr<ByteBudget> whole = nullptr)
      : limit_(limit), whole_(std::move(whole)) {}

  /// The address's budget, the same one for as long as anyone holds it.
  std::shared_ptr<ByteBudget> of(const std::string& peer);

 private:
  const std::size_t limit_;
  const std::shared_ptr<ByteBudget> whole_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<ByteBudget>> budgets_;
  /// Addresses whose budget nobody holds any more are forgotten when the map has grown to this.
  std::size_t next_sweep_ = 1024;
};

/// What a peer has made the studio hold, taken from up to three budgets at once (the whole
/// runtime's, and the peer's own shares), and given back when destroyed. One thread at a time.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(std::shared_ptr<ByteBudget> first, std::shared_ptr<ByteBudget> second,
            std::shared_ptr<ByteBudget> third = nullptr);
  HeldBytes(HeldBytes&& other) noexcept;
  HeldBytes& operator=(HeldBytes&& other) noexcept;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes();

  /// Holds `bytes` in all. False, holding what it held before, when a budget has no room.
  bool resize(std::size_t bytes);
  std::size_t size() const { return size_; }

 private:
  std::array<std::shared_ptr<ByteBudget>, 3> budgets_;
  std::size_t size_ = 0;
};

/// Bytes that many may send at once, such as a body or a message built once for each change of
/// what it shows.
using SharedBytes = std::shared_ptr<const std::string>;

/// `bytes`, shared, with `held` resized to their size and kept until the last holder lets them go,
/// so that they count once however many send them. Null, and `held` given back, when a budget has
/// no room for them. Take `held`'s room before building what is large, so that it is never built
/// for nothing.
SharedBytes share_counted(std::string bytes, HeldBytes held);

/// What `make` gives, shared and counted once in `budget`, with room for `room` bytes taken before
/// it is made: null, and nothing made, when the budget has no such room.
SharedBytes share_made(std::shared_ptr<ByteBudget> budget, std::size_t room,
                       const std::function<std::string()>& make);
/// The same in `held`'s budgets, for what one peer alone is sent: `room` is the estimate of what
/// `make` holds at most while it builds (never much below it), and `held` is resized to the real
/// size once it is made, growing when the estimate fell short.
SharedBytes share_made(HeldBytes held, std::size_t room, const std::function<std::string()>& make);

/// What building something holds besides its text, and the room its text takes from the start,
/// for a `CountedText` that takes more as it grows.
struct BuildRoom {
  std::size_t besides = 0;
  std::size_t text = 0;
};

/// Text built by appending that takes its room in `held`'s budgets before it grows, so that what
/// it holds is counted before it is made, whatever its final size: for a reply or a report whose
/// size is not known before it is built. Once a budget refuses, nothing more is appended. One
/// thread at a time.
class CountedText {
 public:
  /// Room for `first` bytes is taken at once, which an estimate of the size spares growing into.
  CountedText(HeldBytes held, std::size_t first);

  /// False once a budget has refused room for the text.
  bool ok() const { return ok_; }
  std::size_t size() const { return text_.size(); }
  CountedText& operator+=(std::string_view piece);
  CountedText& operator+=(char c) { return *this += std::string_view(&c, 1); }

  /// The text, shared and counted at its size; null when a budget refused it room.
  SharedBytes share() &&;

 private:
  HeldBytes held_;
  std::string text_;
  bool ok_ = true;
};

}  // namespace solvane::http
