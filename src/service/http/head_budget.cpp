/*
 * Charges buffer storage to a shared budget before allocating it. A HeadAccount tracks the bytes
 * held and takes from the budget only what exceeds its allowance. ReadBuffer keeps its unread
 * bytes between begin_ and end_: prepare() makes room after them, commit() adds what was read
 * there, consume() drops from the front. Capacity changes go through the account first, then
 * move_to().
 */
#include "service/http/head_budget.h"

#include <sys/mman.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <stdexcept>

namespace yuntai::service {

// ---- The head budget ----

bool HeadBudget::take(std::size_t bytes) {
  if (available_ < bytes) return false;
  available_ -= bytes;
  return true;
}

void HeadBudget::give_back(std::size_t bytes) { available_ += bytes; }

HeadBudget& process_head_budget() {
  static HeadBudget budget(kHeadBudgetBytes);
  return budget;
}

// With an allowance of 100, growing from 80 to 150 takes 50 from the budget, and shrinking back
// returns them. A refusal leaves the account unchanged.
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

char* allocate_head_bytes(std::size_t bytes) {
  if (bytes <= kHeadAllowanceBytes) return new char[bytes];
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(mapped);
}

// `bytes` must be the size allocated, as it alone picks delete[] or munmap.
void free_head_bytes(char* storage, std::size_t bytes) {
  if (storage == nullptr) return;
  if (bytes <= kHeadAllowanceBytes) {
    delete[] storage;
  } else {
    ::munmap(storage, bytes);
  }
}

// ---- The read buffer ----

ReadBuffer::~ReadBuffer() { release(); }

ReadBuffer::mutable_buffers_type ReadBuffer::prepare(std::size_t n) {
  const std::size_t held = size();
  if (n > max_ - held) throw std::length_error("read buffer: over the maximum size");
  if (n > capacity_ - end_) {
    // With capacity 100, 60 consumed and 30 held, 50 more fit once the held bytes slide to the
    // front.
    if (n <= capacity_ - held) {
      std::memmove(storage_, storage_ + begin_, held);
      begin_ = 0;
      end_ = held;
    } else {
      const std::size_t grown = std::min(max_, std::max(held + n, 2 * capacity_));
      if (!account_.resize(capacity_, grown)) {
        throw std::length_error("read buffer: the head budget is spent");
      }
      try {
        move_to(grown);
      } catch (const std::bad_alloc&) {
        // A failed allocation leaves capacity_ as it was, so the charge must return to match it.
        [[maybe_unused]] const bool undone = account_.resize(grown, capacity_);
        throw;
      }
    }
  }
  prepared_ = n;
  return {storage_ + end_, n};
}

void ReadBuffer::commit(std::size_t n) {
  // Clearing prepared_ makes a second commit without a prepare() add nothing.
  end_ += std::min(n, prepared_);
  prepared_ = 0;
}

void ReadBuffer::consume(std::size_t n) {
  begin_ += std::min(n, size());
  if (begin_ == end_) begin_ = end_ = 0;
}

void ReadBuffer::shrink_to(std::size_t keep) {
  const std::size_t target = std::max(size(), keep);
  if (capacity_ <= target) return;
  // Shrinking lowers the charge, which the account never refuses.
  [[maybe_unused]] const bool lowered = account_.resize(capacity_, target);
  move_to(target);
}

void ReadBuffer::release() {
  begin_ = end_ = 0;
  prepared_ = 0;
  shrink_to(0);
}

void ReadBuffer::move_to(std::size_t capacity) {
  const std::size_t held = size();
  // Allocated before any member changes, so a throw leaves the buffer intact.
  char* storage = capacity == 0 ? nullptr : allocate_head_bytes(capacity);
  if (held != 0) std::memcpy(storage, storage_ + begin_, held);
  free_head_bytes(storage_, capacity_);
  storage_ = storage;
  capacity_ = capacity;
  begin_ = 0;
  end_ = held;
}

}  // namespace yuntai::service
