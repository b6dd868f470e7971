/*
 * Speaks HTTP/1.1 over a blocking socket, with poll limiting each wait for input. Received bytes
 * collect in pending_, from which read_answer cuts one answer at a time; what follows it stays for
 * the next call, so several answers may arrive in one piece. A failed connect leaves the
 * descriptor at -1, which connected() reports.
 */
#include "raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cctype>
#include <cstdlib>

namespace yuntai::service::testing {
namespace {

constexpr std::uint16_t kPort = 1323;
constexpr auto kReadLimit = std::chrono::seconds(10);

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int connect_to(const char* host) {
  sockaddr_in6 v6{};
  sockaddr_in v4{};
  const sockaddr* address;
  socklen_t length;
  int family;
  if (::inet_pton(AF_INET6, host, &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(kPort);
    address = reinterpret_cast<const sockaddr*>(&v6), length = sizeof v6, family = AF_INET6;
  } else {
    ::inet_pton(AF_INET, host, &v4.sin_addr);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(kPort);
    address = reinterpret_cast<const sockaddr*>(&v4), length = sizeof v4, family = AF_INET;
  }
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address, length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RawConnection::RawConnection(const char* host) : fd_(connect_to(host)) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

// Does one wait and one receive. A timeout, the end of the stream and an error all give false and
// leave pending_ untouched.
bool RawConnection::fill(std::chrono::milliseconds limit) {
  pollfd ready{fd_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) return false;
  pending_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<Answer> RawConnection::read_answer(bool to_head) {
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    // The limit applies to each wait for more bytes, not to the whole answer.
    if (!fill(kReadLimit)) return std::nullopt;
  }
  Answer answer;
  std::string_view head(pending_.data(), end);
  const auto first_end = head.find("\r\n");
  answer.status_line = std::string(head.substr(0, first_end));
  // In "HTTP/1.1 404 Not Found" the code starts at index 9 and ends at 12, hence the least length.
  // A shorter line leaves the status at 0.
  if (answer.status_line.size() >= 12) answer.status = std::atoi(answer.status_line.c_str() + 9);
  head.remove_prefix(first_end == std::string_view::npos ? head.size() : first_end + 2);
  while (!head.empty()) {
    const auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      // Names are stored in lower case to match the lookups; when a header is repeated, the last
      // value stays.
      answer.headers[lower(std::string(line.substr(0, colon)))] = std::string(value);
    }
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
  }
  // Drops the head and the four bytes of its closing blank line, so pending_ now starts with the
  // body.
  pending_.erase(0, end + 4);

  const bool bodiless =
      to_head || answer.status == 204 || answer.status == 304 || answer.status < 200;
  // A missing header reads as an empty string, which strtoul turns into 0, so such an answer gets
  // an empty body. With length 5 and 8 bytes pending, 5 become the body and 3 remain.
  const std::size_t length =
      bodiless ? 0 : std::strtoul(answer.header("content-length").c_str(), nullptr, 10);
  while (pending_.size() < length) {
    if (!fill(kReadLimit)) return std::nullopt;
  }
  answer.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return answer;
}

bool RawConnection::closed_by_server(std::chrono::milliseconds limit) {
  pollfd ready{fd_, POLLIN, 0};
  for (;;) {
    if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;  // end of stream, or reset
    // Bytes that come before the close are kept, so read_answer can still return them afterwards.
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<Answer> exchange(std::string_view request, bool to_head) {
  RawConnection connection;
  if (!connection.connected() || !connection.send(request)) return std::nullopt;
  return connection.read_answer(to_head);
}

}  // namespace yuntai::service::testing
