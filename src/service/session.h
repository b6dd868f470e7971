#pragma once
// One connection: its requests read, answered and written one after another.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace yuntai::service {

class WebService;

// The request header limit: 1 MiB plus 4 KiB of read slack; larger gets 431.
inline constexpr std::size_t kHeaderLimitBytes = (1u << 20) + 4096;
// A body up to this size is read and thrown away to keep the connection; a larger one
// ends the connection after the answer.
inline constexpr std::uint64_t kDrainLimitBytes = 256u << 10;

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              WebService& service);

}  // namespace yuntai::service
