#pragma once
// The read buffer of one connection: a contiguous dynamic buffer, as the HTTP parser
// reads into, whose storage is charged to the connection's head account. Growth that
// the account refuses throws std::length_error, which the parser's read reports as a
// buffer overflow, so the head is refused like one over the size limit.

#include <cstddef>

#include <boost/asio/buffer.hpp>

#include "service/http/head_budget.h"

namespace yuntai::service {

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
