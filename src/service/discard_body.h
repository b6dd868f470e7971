#pragma once
// A request body type for the HTTP parser that counts the body's bytes and keeps none,
// so that a body is drained in buffer-sized pieces instead of being held whole.

#include <cstdint>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

namespace yuntai::service {

struct DiscardBody {
  struct value_type {
    std::uint64_t drained_bytes = 0;
  };

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
      ec = {};
      const std::size_t size = boost::beast::buffer_bytes(buffers);
      body_.drained_bytes += size;
      return size;
    }

    void finish(boost::beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

}  // namespace yuntai::service
