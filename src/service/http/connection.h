#pragma once
// One connection: its requests read, answered and written one after another, the
// buffer its heads are read into, and the budget that bounds what all heads together
// may hold.

#include <chrono>
#include <cstddef>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "service/http/connection_slots.h"
#include "service/http/handler_types.h"

namespace yuntai::service {

// ---- The connection ----

// Serves the connection in a slot of `slots` until it ends, each request answered by
// `serve`, which must outlive the connection. The slot is told while a request is
// being handled and while its answer is written; a connection asked to give way
// closes once its answer is out.
boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket& socket,
                                              ConnectionSlots& slots, const Serving& serve);

// The close, whatever ends the connection: the sending side is shut, then what the
// client still sends is read and dropped until it has been quiet for kDrainQuiet, for
// kDrainTime in all at most and kDrainBytes, so that its unread input does not turn
// the close into a reset that throws away answers it has not read yet. Reasons for the
// numbers are in docs/security.md ("The close drain").
inline constexpr std::chrono::milliseconds kDrainQuiet{300};
inline constexpr std::chrono::milliseconds kDrainTime{5000};
inline constexpr std::size_t kDrainBytes = std::size_t{8} << 20;

// ---- The head budget ----
// The memory that request heads may hold, across all connections. Every connection
// may hold a small floor without asking; what it holds beyond that is charged to one
// process-wide budget and given back when the head is done or the connection ends. A
// connection whose head would need more than the budget has left is refused (431). So
// all heads together hold at most the budget plus the floor of each connection,
// however many clients send huge heads and stall, while ordinary heads never meet the
// budget.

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

// Bytes that may be charged, shared by all connections of the serving thread.
class HeadBudget {
 public:
  explicit HeadBudget(std::size_t bytes) : available_(bytes) {}
  HeadBudget(const HeadBudget&) = delete;
  HeadBudget& operator=(const HeadBudget&) = delete;

  // Takes `bytes` if that many are left; otherwise takes nothing.
  [[nodiscard]] bool take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t available() const { return available_; }

 private:
  std::size_t available_;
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

// ---- The read buffer ----
// A contiguous dynamic buffer, as the HTTP parser reads into, whose storage is charged
// to the connection's head account. Growth that the account refuses throws
// std::length_error, which the parser's read reports as a buffer overflow, so the head
// is refused like one over the size limit.

class ReadBuffer {
 public:
  // Names the dynamic-buffer interface requires.
  using const_buffers_type = boost::asio::const_buffer;  // NOLINT(readability-identifier-naming)
  // NOLINTNEXTLINE(readability-identifier-naming)
  using mutable_buffers_type = boost::asio::mutable_buffer;

  ReadBuffer(HeadAccount& account, std::size_t max_size) : account_(account), max_(max_size) {}
  ~ReadBuffer();
  ReadBuffer(const ReadBuffer&) = delete;
  ReadBuffer& operator=(const ReadBuffer&) = delete;

  std::size_t size() const { return end_ - begin_; }
  std::size_t max_size() const { return max_; }
  std::size_t capacity() const { return capacity_; }

  // The bytes read and not yet consumed.
  const_buffers_type data() const {
    return {storage_ == nullptr ? nullptr : storage_ + begin_, size()};
  }
  // Room for `n` more bytes; grows by doubling, up to the maximum size. Throws
  // std::length_error beyond the maximum or when the account refuses the growth.
  mutable_buffers_type prepare(std::size_t n);
  // The bytes read and not yet consumed, as text.
  std::string_view text() const {
    return {storage_ == nullptr ? nullptr : storage_ + begin_, size()};
  }
  // The bytes read and not yet consumed, to be amended in place.
  mutable_buffers_type mutable_data() {
    return {storage_ == nullptr ? nullptr : storage_ + begin_, size()};
  }
  void commit(std::size_t n);
  void consume(std::size_t n);

  // Gives back storage beyond max(size(), keep) bytes; the contents stay.
  void shrink_to(std::size_t keep);
  // Drops the contents and gives back all storage.
  void release();

 private:
  // Moves the contents into storage of `capacity` bytes, already accounted for.
  void move_to(std::size_t capacity);

  HeadAccount& account_;
  const std::size_t max_;
  char* storage_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;     // first unconsumed byte
  std::size_t end_ = 0;       // one past the last committed byte
  std::size_t prepared_ = 0;  // bytes handed out by prepare and not yet committed
};

}  // namespace yuntai::service
