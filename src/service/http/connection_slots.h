#pragma once
// Room for connections, and who makes room. The open-files limit less the descriptors
// that serving holds anyway and a reserve gives the number of slots, so that with
// every slot taken a status request still finds the descriptors its sampling opens.
//
// When every slot is taken and a client waits, the connection that has been silent
// longest makes room: the one whose last complete request (or, before any, its
// accept) lies furthest back. A connection never makes room while its request is
// being handled. So no number of clients that send nothing, or dribble a head, can
// keep a new one out; a poller that keeps asking is the last to go.
//
// Everything here runs on the thread that serves the connections, which needs no lock.

#include <cstddef>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/intrusive/list.hpp>

namespace yuntai::service {

// Descriptors left free beyond the connections. Sampling keeps one for each proc file
// it reads (stat, meminfo, loadavg, net/dev) and one on the mount table, and opens a
// file afresh only after closing its old descriptor; the panic report's first stack
// dump may open one while the unwinder loads: seven at most, and one to spare.
inline constexpr std::size_t kDescriptorReserve = 8;

class ConnectionSlots;

// One connection's slot, held while its socket is open. It sits in the slots' order
// of silence, except while its request is being handled.
class ConnectionSlot : public boost::intrusive::list_base_hook<
                           boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
 public:
  // Takes a slot for `socket`, which must outlive the slot.
  ConnectionSlot(ConnectionSlots& slots, boost::asio::ip::tcp::socket& socket);
  ~ConnectionSlot();
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

  // A request has been read: it cannot make room until done() says so.
  void handling();
  // The request has been handled: the connection is the latest to have spoken.
  void done();

  // Whether the slot was given up to make room (its socket is closed).
  bool evicted() const { return socket_ == nullptr; }

 private:
  friend class ConnectionSlots;

  ConnectionSlots& slots_;
  boost::asio::ip::tcp::socket* socket_;
};

class ConnectionSlots {
 public:
  // `io` is the serving thread's context.
  ConnectionSlots(boost::asio::io_context& io, std::size_t capacity);
  ConnectionSlots(const ConnectionSlots&) = delete;
  ConnectionSlots& operator=(const ConnectionSlots&) = delete;

  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t taken() const noexcept { return taken_; }
  bool full() const noexcept { return taken_ >= capacity_; }

  // Closes the socket of the connection silent longest whose request is not being
  // handled, which frees its slot at once; false when there is none.
  bool make_room();
  // Until a slot is given back or a connection's request has been handled, or either has
  // happened since the last call.
  boost::asio::awaitable<void> wait_for_room();

 private:
  friend class ConnectionSlot;
  using Silence =
      boost::intrusive::list<ConnectionSlot, boost::intrusive::constant_time_size<false>>;

  void give_back();
  void tell_room();
  void left_after_flood();

  const std::size_t capacity_;
  std::size_t taken_ = 0;
  std::size_t peak_ = 0;  // the most taken at once since memory was last given back
  Silence silence_;       // longest silent first
  boost::asio::steady_timer room_;
  bool room_made_ = false;
};

// The slots that fit now: the soft open-files limit less the descriptors open at this
// moment and the reserve, or 0 when none is left. Call it once everything that stays
// open while serving is open.
std::size_t connection_capacity();

// Details for tests follow; not part of the interface.
namespace detail {

// The descriptors this process has open.
std::size_t open_descriptor_count();
// `limit` less `open` and the reserve, or 0.
std::size_t capacity_within(std::size_t limit, std::size_t open) noexcept;

}  // namespace detail

}  // namespace yuntai::service
