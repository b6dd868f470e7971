#include "service/http/head_budget.h"

#include <cassert>

namespace yuntai::service {

bool HeadBudget::take(std::size_t bytes) {
  std::size_t left = available_.load(std::memory_order_relaxed);
  do {
    if (left < bytes) return false;
  } while (!available_.compare_exchange_weak(left, left - bytes, std::memory_order_relaxed));
  return true;
}

void HeadBudget::give_back(std::size_t bytes) {
  available_.fetch_add(bytes, std::memory_order_relaxed);
}

HeadBudget& process_head_budget() {
  static HeadBudget budget(kHeadBudgetBytes);
  return budget;
}

bool HeadAccount::resize(std::size_t from, std::size_t to) {
  assert(from <= held_);
  const std::size_t held = held_ - from + to;
  const std::size_t charge = held > allowance_ ? held - allowance_ : 0;
  if (charge > charged_) {
    if (!budget_.take(charge - charged_)) return false;
  } else {
    budget_.give_back(charged_ - charge);
  }
  held_ = held;
  charged_ = charge;
  return true;
}

}  // namespace yuntai::service
