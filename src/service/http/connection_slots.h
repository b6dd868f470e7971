#pragma once
// Room for connections: the open-files limit less the descriptors that serving holds
// anyway and a reserve, so that with every slot taken a status request still finds
// the descriptors its sampling opens.

#include <atomic>
#include <cstddef>

namespace yuntai::service {

// Descriptors left free beyond the connections. Sampling holds at most one at a time
// (each proc file is read and closed before the next; statfs and sysinfo take none),
// and the panic report's first stack dump may open one while the unwinder loads:
// two at most, four times over for what the future may add.
inline constexpr std::size_t kDescriptorReserve = 8;

class ConnectionSlots {
 public:
  explicit ConnectionSlots(std::size_t capacity) : capacity_(capacity) {}
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  // A slot for one more connection, or false when all are taken.
  [[nodiscard]] bool try_take() noexcept;
  // Any thread, once the connection's descriptor is closed.
  void give_back() noexcept;

  std::size_t capacity() const noexcept { return capacity_; }

 private:
  const std::size_t capacity_;
  std::atomic<std::size_t> taken_{0};
};

// The slots that fit now: the soft open-files limit less the descriptors open at this
// moment and the reserve, at least one. Call it once everything that stays open while
// serving is open.
std::size_t connection_capacity();

// Details for tests follow; not part of the interface.
namespace detail {

// The descriptors this process has open.
std::size_t open_descriptor_count();
// `limit` less `open` and the reserve, at least one.
std::size_t capacity_within(std::size_t limit, std::size_t open) noexcept;

}  // namespace detail

}  // namespace yuntai::service
