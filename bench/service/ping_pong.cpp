// The round trip of a status exchange with nothing behind it: one client and one server
// process over loopback, blocking sockets with TCP_NODELAY as the agent sets it, a request
// and an answer of the given sizes. run_bench.sh sets the agent's latency and CPU against
// it.
//
//   ping_pong <request bytes> <answer bytes> <round trips>
//
// Prints one line: the p50, p90 and p99 round trip, then the CPU (user + system) of server
// and client together per round trip, and the server's part of it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "round_trips.h"

namespace {

using yuntai::bench::cpu_micros;
using yuntai::bench::fail;
using yuntai::bench::kWarmUpRoundTrips;

void no_delay(int fd) {
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) fail("TCP_NODELAY");
}

// Reads exactly bytes.size() bytes; false at end of stream.
bool receive_exactly(int fd, std::vector<char>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::recv(fd, bytes.data() + at, bytes.size() - at, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void send_exactly(int fd, const std::vector<char>& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail("send");
    at += static_cast<std::size_t>(n);
  }
}

// The server: answers every whole request, measures its CPU over the counted round trips
// and hands that to the client through report_fd.
[[noreturn]] void serve(int listener, int report_fd, std::size_t request_bytes,
                        std::size_t answer_bytes, long round_trips) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) fail("accept");
  ::close(listener);
  no_delay(fd);
  std::vector<char> request(request_bytes);
  const std::vector<char> answer(answer_bytes, 'a');
  double start = 0;
  double spent = 0;
  for (long served = 0; receive_exactly(fd, request);) {
    send_exactly(fd, answer);
    ++served;
    if (served == kWarmUpRoundTrips) start = cpu_micros();
    if (served == kWarmUpRoundTrips + round_trips) spent = cpu_micros() - start;
  }
  if (::write(report_fd, &spent, sizeof spent) != sizeof spent) fail("report");
  ::_exit(0);
}

int run(std::size_t request_bytes, std::size_t answer_bytes, long round_trips) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof at;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    fail("listen");
  }
  int report[2];
  if (::pipe(report) != 0) fail("pipe");
  const pid_t server = ::fork();
  if (server < 0) fail("fork");
  if (server == 0) {
    ::close(report[0]);
    serve(listener, report[1], request_bytes, answer_bytes, round_trips);
  }
  ::close(report[1]);
  ::close(listener);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) fail("connect");
  no_delay(fd);
  const std::vector<char> request(request_bytes, 'r');
  std::vector<char> answer(answer_bytes);
  const auto timed = yuntai::bench::time_round_trips(round_trips, [&] {
    send_exactly(fd, request);
    if (!receive_exactly(fd, answer)) fail("the server closed");
  });
  ::close(fd);

  double server_spent = 0;
  if (::read(report[0], &server_spent, sizeof server_spent) != sizeof server_spent) {
    fail("server report");
  }
  int status = 0;
  ::waitpid(server, &status, 0);

  const double per_trip = 1.0 / static_cast<double>(round_trips);
  std::printf(
      "ping-pong %zu B / %zu B, %ld round trips: p50 %.1f us, p90 %.1f us, p99 %.1f us; CPU "
      "per round trip %.2f us (server %.2f us)\n",
      request_bytes, answer_bytes, round_trips, timed.at_quantile(0.5), timed.at_quantile(0.9),
      timed.at_quantile(0.99), (server_spent + timed.cpu_micros) * per_trip,
      server_spent * per_trip);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4) {
    const long request_bytes = std::atol(argv[1]);
    const long answer_bytes = std::atol(argv[2]);
    const long round_trips = std::atol(argv[3]);
    if (request_bytes > 0 && answer_bytes > 0 && round_trips > 0) {
      return run(static_cast<std::size_t>(request_bytes), static_cast<std::size_t>(answer_bytes),
                 round_trips);
    }
  }
  std::fprintf(stderr, "usage: ping_pong REQUEST_BYTES ANSWER_BYTES ROUND_TRIPS\n");
  return 2;
}
