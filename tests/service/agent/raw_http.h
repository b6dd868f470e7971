#pragma once
// A plain loopback client that sends bytes exactly as given and reads answers as
// they come, so that requests the usual clients would tidy up can be sent.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace yuntai::service::testing {

struct Answer {
  std::string status_line;
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawConnection {
 public:
  // Connects to port 1323 on `host` ("127.0.0.1" or "::1").
  explicit RawConnection(const char* host = "127.0.0.1");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False when the peer refused the bytes (reset or closed).
  bool send(std::string_view bytes);
  void shutdown_send();

  // One answer; its body by Content-Length, none for HEAD requests or bodiless statuses.
  std::optional<Answer> read_answer(bool to_head = false);
  // True when the server closes the connection (end of stream) within the time limit.
  bool closed_by_server(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  bool fill(std::chrono::milliseconds limit);

  int fd_ = -1;
  std::string pending_;
};

// One request on a new connection and its answer.
std::optional<Answer> exchange(std::string_view request, bool to_head = false);

}  // namespace yuntai::service::testing
