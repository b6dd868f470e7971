#pragma once
// One connection: its requests read, answered and written one after another.

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>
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

}  // namespace yuntai::service
