#pragma once
// The memory that request heads may hold, across all connections. Every connection
// may hold a small floor without asking; what it holds beyond that is charged to one
// process-wide budget and given back when the head is done or the connection ends. A
// connection whose head would need more than the budget has left is refused (431). So
// all heads together hold at most the budget plus the floor of each connection,
// however many clients send huge heads and stall, while ordinary heads never meet the
// budget.

#include <atomic>
#include <cstddef>

namespace yuntai::service {

// 64 MiB: room for some sixty 1 MiB heads in flight at once, which no genuine client
// sends, and small beside the memory of any host worth watching. A fixed figure rather
// than a share of RAM, because in a container sysinfo(2) reports the host's memory, not
// the container's limit.
inline constexpr std::size_t kHeadBudgetBytes = std::size_t{64} << 20;

// What a connection holds without asking: its read buffer and its copy of the request
// line together. The buffer grows by doubling from 512 bytes and the line is a copy,
// so a head of up to 4 KiB, more than any ordinary client sends (curl's are under 200
// bytes, a browser's under 2 KiB), fits in it whole and is never refused because of
// others.
inline constexpr std::size_t kHeadAllowanceBytes = std::size_t{8} << 10;

// Bytes that may be charged, shared by all connections and threads.
class HeadBudget {
 public:
  explicit HeadBudget(std::size_t bytes) : available_(bytes) {}
  HeadBudget(const HeadBudget&) = delete;
  HeadBudget& operator=(const HeadBudget&) = delete;

  // Takes `bytes` if that many are left; otherwise takes nothing.
  [[nodiscard]] bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t available() const { return available_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> available_;
};

// The budget of the running agent, kHeadBudgetBytes.
HeadBudget& process_head_budget();

// Storage for head bytes. Above the allowance it is mapped directly, so that what a
// connection gives back returns to the host at once: malloc keeps freed large blocks
// for reuse once its adaptive mapping threshold has risen, and the budget is meant in
// host memory. Throws std::bad_alloc.
char* allocate_head_bytes(std::size_t bytes);
// Frees storage of `bytes` bytes from allocate_head_bytes; null is ignored.
void free_head_bytes(char* storage, std::size_t bytes);

// What one connection holds: the bytes beyond its allowance are charged to the budget.
// Gives back its charge when it ends.
class HeadAccount {
 public:
  explicit HeadAccount(HeadBudget& budget, std::size_t allowance = kHeadAllowanceBytes)
      : budget_(budget), allowance_(allowance) {}
  ~HeadAccount() { budget_.give_back(charged_); }
  HeadAccount(const HeadAccount&) = delete;
  HeadAccount& operator=(const HeadAccount&) = delete;

  // One holding changes from `from` to `to` bytes. False, and nothing changed, when
  // growth past the allowance is refused by the budget.
  [[nodiscard]] bool resize(std::size_t from, std::size_t to);

  std::size_t held() const { return held_; }
  std::size_t charged() const { return charged_; }

 private:
  HeadBudget& budget_;
  const std::size_t allowance_;
  std::size_t held_ = 0;
  std::size_t charged_ = 0;
};

}  // namespace yuntai::service
