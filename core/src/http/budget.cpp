#include "http/budget.h"

#include <utility>

namespace solvane::http {

bool ByteBudget::take(std::size_t bytes) {
  std::size_t held = held_.load();
  do {
    if (bytes > limit_ - held) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void ByteBudget::give_back(std::size_t bytes) { held_ -= bytes; }

HeldBytes::HeldBytes(std::shared_ptr<ByteBudget> first, std::shared_ptr<ByteBudget> second)
    : budgets_{std::move(first), std::move(second)} {}

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : budgets_(std::move(other.budgets_)), size_(std::exchange(other.size_, 0)) {}

HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
  if (this != &other) {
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
    for (std::size_t taken = 0; taken < i; ++taken) {
      if (budgets_[taken]) budgets_[taken]->give_back(more);
    }
    return false;
  }
  size_ = bytes;
  return true;
}

}  // namespace solvane::http
