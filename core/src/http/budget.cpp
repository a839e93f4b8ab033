/*
 * Counts bytes against nested limits with atomics, and ties each count to an owner that gives it
 * back on destruction. Builders take room first, then make the text, then share it together with
 * its count, so a refusal shows up as false or null.
 */
#include "http/budget.h"

#include <algorithm>
#include <utility>

namespace solvane::http {

bool ByteBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    // Subtracting cannot wrap, since held never exceeds the limit, whereas adding a huge request
    // could. With a limit of 100 and 70 held, 30 fits and 31 does not.
    if (bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  if (whole_ && !whole_->take(bytes)) {
    held_ -= bytes;
    return false;
  }
  return true;
}

void ByteBudget::give_back(std::size_t bytes) {
  held_ -= bytes;
  if (whole_) whole_->give_back(bytes);
}

std::shared_ptr<ByteBudget> PeerBudgets::of(const std::string& peer) {
  const std::lock_guard lock(mutex_);
  if (budgets_.size() >= next_sweep_) {
    std::erase_if(budgets_, [](const auto& entry) { return entry.second.expired(); });
    // Doubling keeps sweeps rare as the map grows: 3000 survivors put the next at 6000, 10 put it
    // at 1024.
    next_sweep_ = std::max<std::size_t>(1024, 2 * budgets_.size());
  }
  std::weak_ptr<ByteBudget>& known = budgets_[peer];
  auto budget = known.lock();
  if (!budget) {
    budget = std::make_shared<ByteBudget>(limit_, whole_);
    known = budget;
  }
  return budget;
}

HeldBytes::HeldBytes(std::shared_ptr<ByteBudget> first, std::shared_ptr<ByteBudget> second,
                     std::shared_ptr<ByteBudget> third)
    : budgets_{std::move(first), std::move(second), std::move(third)} {}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : budgets_(std::move(other.budgets_)), size_(std::exchange(other.size_, 0)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this != &other) {
    // Given back to the old budgets before they are replaced.
    resize(0);
    budgets_ = std::move(other.budgets_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

HeldBytes::~HeldBytes() { resize(0); }

bool HeldBytes::resize(std::size_t bytes) {
  if (bytes <= size_) {
    for (const auto& budget : budgets_) {
      if (budget) budget->give_back(size_ - bytes);
    }
    size_ = bytes;
    return true;
  }
  const std::size_t more = bytes - size_;
  for (std::size_t i = 0; i < budgets_.size(); ++i) {
    if (!budgets_[i] || budgets_[i]->take(more)) continue;
    // Only the budgets before the refusing one took anything, so only they are repaid.
    for (std::size_t taken = 0; taken < i; ++taken) {
      if (budgets_[taken]) budgets_[taken]->give_back(more);
    }
    return false;
  }
  size_ = bytes;
  return true;
}

SharedBytes share_counted(std::string bytes, HeldBytes held) {
  struct Counted {
    std::string bytes;
    HeldBytes held;
  };
  if (!held.resize(bytes.size())) return nullptr;
  const auto counted = std::make_shared<const Counted>(Counted{std::move(bytes), std::move(held)});
  // Points at the text but owns the whole struct, so the count lasts as long as the text.
  return {counted, &counted->bytes};
}

SharedBytes share_made(std::shared_ptr<ByteBudget> budget, std::size_t room,
                       const std::function<std::string()>& make) {
  return share_made(HeldBytes(std::move(budget), nullptr), room, make);
}

SharedBytes share_made(HeldBytes held, std::size_t room, const std::function<std::string()>& make) {
  if (!held.resize(room)) return nullptr;
  // The room stays held while `make` runs, and is given back if it throws.
  return share_counted(make(), std::move(held));
}

CountedText::CountedText(HeldBytes held, std::size_t first) : held_(std::move(held)) {
  ok_ = held_.resize(first);
  if (ok_) text_.reserve(first);
}

CountedText& CountedText::operator+=(std::string_view piece) {
  if (!ok_) return *this;
  const std::size_t needed = text_.size() + piece.size();
  if (needed > text_.capacity()) {
    // At capacity 100, growing to 110 reserves 200: 300 are held during the move, about 200 after
    // it.
    const std::size_t grown = std::max(needed, 2 * text_.capacity());
    // The old buffer and the new one are both held while the text moves.
    ok_ = held_.resize(text_.capacity() + grown);
    if (!ok_) return *this;
    text_.reserve(grown);
    held_.resize(text_.capacity());
  }
  text_ += piece;
  return *this;
}

SharedBytes CountedText::share() && {
  if (!ok_) {
    std::string().swap(text_);
    held_.resize(0);
    return nullptr;
  }
  // Slack within an eighth is not worth a copy: 1000 bytes are trimmed only from a capacity above
  // 1125.
  if (text_.capacity() > text_.size() + text_.size() / 8) {
    if (!held_.resize(text_.capacity() + text_.size())) return nullptr;
    text_.shrink_to_fit();
  }
  return share_counted(std::move(text_), std::move(held_));
}

}  // namespace solvane::http
