/*
 * Keeps count of the bytes request heads hold and supplies their storage. An account works out how
 * far its connection is above the allowance and moves only the change in that excess to or from
 * the shared budget; allocating and freeing do no accounting themselves.
 */
#include "service/http/head_budget.h"

#include <sys/mman.h>
#include <cassert>
#include <new>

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
  // With an allowance of 8192 and 8192 held, resize(4096, 8192) makes 12288 held and takes 4096.
  if (charge > charged_) {
    if (!budget_.take(charge - charged_)) return false;
  } else {
    budget_.give_back(charged_ - charge);
  }
  held_ = held;
  charged_ = charge;
  return true;
}

char* allocate_head_bytes(std::size_t bytes) {
  if (bytes <= kHeadAllowanceBytes) return new char[bytes];
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(mapped);
}

void free_head_bytes(char* storage, std::size_t bytes) {
  if (storage == nullptr) return;
  // `bytes` must equal the size allocated, as it alone picks the matching release.
  if (bytes <= kHeadAllowanceBytes) {
    delete[] storage;
  } else {
    ::munmap(storage, bytes);
  }
}

}  // namespace yuntai::service
