// The agent at its open-files limit, with clients that the rule for making room must
// not hurt: an honest burst larger than the slots, a poller that keeps asking while
// others churn, a pipelining client that pauses reading, requests whose clients reset
// before their turn, and slow readers that would pin socket buffers. Each goal is
// whether requests got answered whole, never how fast.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "proc_copy.h"
#include "raw_http.h"

#ifndef YUNTAI_PROC_FIXTURES
#error "YUNTAI_PROC_FIXTURES must name tests/status/fixtures"
#endif

namespace yuntai::service::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kStatusRequest = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
constexpr std::string_view kMissingRequest = "GET /x?pretty HTTP/1.1\r\nHost: a\r\n\r\n";

std::string example_proc() { return fs::path(YUNTAI_PROC_FIXTURES) / "example"; }

// A client socket to port 1323 on 127.0.0.1, from `source` when given, with the buffer
// sizes given (0: the system's). Blocking; -1 when it could not connect.
int dial(const char* source = nullptr, int receive_buffer = 0, int send_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  if (send_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1323);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Closes with a reset rather than a FIN.
void reset_and_close(int fd) {
  const linger abort{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  ::close(fd);
}

// Sends copies of `request` without blocking until `count` are out or the socket has
// taken nothing more for `quiet`; how many whole copies went out.
std::size_t pipeline(int fd, std::string_view request, std::size_t count,
                     std::chrono::milliseconds quiet) {
  const std::string all = [&] {
    std::string text;
    text.reserve(request.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += request;
    return text;
  }();
  std::size_t sent = 0;
  auto last = Clock::now();
  while (sent < all.size() && Clock::now() - last < quiet) {
    const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      last = Clock::now();
    } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  return sent / request.size();
}

// More honest clients than there are slots, all connected before any sends its request:
// every one is answered, none closed before its request arrived.
TEST(AgentSlots, AnHonestBurstLargerThanTheSlotsIsAnsweredWhole) {
  constexpr unsigned kOpenFiles = 64;
  constexpr int kClients = 100;
  AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  std::vector<std::unique_ptr<RawConnection>> burst;
  for (int i = 0; i < kClients; ++i) {
    burst.push_back(std::make_unique<RawConnection>());
    ASSERT_TRUE(burst.back()->connected());
  }
  for (const auto& client : burst) client->send(kStatusRequest);
  int answered = 0;
  for (const auto& client : burst) {
    const auto answer = client->read_answer();
    answered += answer && answer->status == 200 ? 1 : 0;
  }
  EXPECT_EQ(answered, kClients);
  EXPECT_TRUE(agent.running());
}

// A kept-alive poller keeps its connection, and every poll is answered, while two
// threads open new connections as fast as they can and drop them soon after.
TEST(AgentSlots, APollerThatKeepsAskingKeepsItsConnectionUnderChurn) {
  constexpr unsigned kOpenFiles = 64;
  constexpr std::size_t kHeldByEach = 40;  // together more than the slots
  AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  RawConnection poller;
  ASSERT_TRUE(poller.connected());
  std::atomic<bool> stop{false};
  std::atomic<long> churned{0};
  std::vector<std::thread> churners;
  for (int t = 0; t < 2; ++t) {
    churners.emplace_back([&] {
      std::deque<int> held;
      while (!stop) {
        const int fd = dial();
        if (fd >= 0) {
          held.push_back(fd);
          ++churned;
        }
        if (held.size() > kHeldByEach || (fd < 0 && !held.empty())) {
          ::close(held.front());
          held.pop_front();
        }
      }
      for (const int fd : held) ::close(fd);
    });
  }
  int failed = 0;
  for (int poll = 0; poll < 12; ++poll) {
    std::this_thread::sleep_for(250ms);
    const auto answer = poller.send(kStatusRequest) ? poller.read_answer() : std::nullopt;
    failed += answer && answer->status == 200 ? 0 : 1;
  }
  stop = true;
  for (auto& churner : churners) churner.join();
  EXPECT_GT(churned.load(), 2 * static_cast<long>(kHeldByEach)) << "the churn did not run";
  EXPECT_EQ(failed, 0);
  EXPECT_TRUE(agent.running());
}

// Reads answers to `kMissingRequest` off `fd` until the agent ends the connection or
// nothing comes for a while. Whether the end was a reset, and the bytes left over after
// the last whole answer.
struct ReadOut {
  std::size_t answers = 0;
  bool reset = false;
  bool ended = false;
  std::string left_over;
};

ReadOut read_all_answers(int fd) {
  ReadOut out;
  std::string pending;
  char chunk[16384];
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 3000) <= 0) break;  // quiet: everything asked was answered
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0) {
      out.reset = errno == ECONNRESET;
      break;
    }
    if (n == 0) {
      out.ended = true;
      break;
    }
    pending.append(chunk, static_cast<std::size_t>(n));
    // Whole answers: a head, then a body of its Content-Length.
    for (;;) {
      const auto head_end = pending.find("\r\n\r\n");
      if (head_end == std::string::npos) break;
      const auto length_at = pending.find("Content-Length: ");
      if (length_at == std::string::npos || length_at > head_end) break;
      const std::size_t length = std::strtoul(pending.c_str() + length_at + 16, nullptr, 10);
      if (pending.size() < head_end + 4 + length) break;
      if (pending.compare(0, 22, "HTTP/1.1 404 Not Found") != 0) return out;  // not whole
      pending.erase(0, head_end + 4 + length);
      ++out.answers;
    }
  }
  out.left_over = pending;
  return out;
}

// A client pipelines many requests with a small receive buffer and stops reading while
// more clients than the slots connect. When it reads again it gets whole answers only,
// and whatever ends its connection is not a reset.
TEST(AgentSlots, AReaderThatPausesGetsWholeAnswersAndNoReset) {
  constexpr unsigned kOpenFiles = 48;
  AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  const int reader = dial(nullptr, 4096, 16384);
  ASSERT_GE(reader, 0);
  ASSERT_GT(pipeline(reader, kMissingRequest, 100'000, 500ms), 0u);

  std::vector<std::unique_ptr<RawConnection>> crowd;
  for (int i = 0; i < 80; ++i) crowd.push_back(std::make_unique<RawConnection>());
  // Long enough for every connection to have had its chance and room to be made.
  std::this_thread::sleep_for(5s);
  RawConnection newcomer;
  ASSERT_TRUE(newcomer.send(kStatusRequest));
  const auto answer = newcomer.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);

  const ReadOut out = read_all_answers(reader);
  ::close(reader);
  EXPECT_FALSE(out.reset) << "after " << out.answers << " whole answers";
  EXPECT_GT(out.answers, 0u);
  if (out.ended) {
    EXPECT_EQ(out.left_over, "") << "an answer cut short";
  }
  EXPECT_TRUE(agent.running());
}

// net/dev of a proc copy as a FIFO: every sampling waits on it until the test writes it,
// so the test counts the samplings, each by the close of its reading end.
class CountedSamplings {
 public:
  CountedSamplings()
      : copy_(fs::path(YUNTAI_PROC_FIXTURES) / "example", "slots"),
        net_dev_(copy_.replace_with_fifo("net/dev", made_)) {
    made_ = made_ && ::inotify_add_watch(closes_, fifo_path().c_str(), IN_CLOSE_NOWRITE) >= 0;
  }
  ~CountedSamplings() { ::close(closes_); }
  bool made() const { return made_; }
  std::string path() const { return copy_.path(); }

  // Lets one sampling through once one reads net/dev, and waits until it has closed the
  // file; false when none read it within `limit`.
  bool let_one_through(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int writer;
    while ((writer = ::open(fifo_path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
      if (errno != ENXIO || Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    const bool written =
        ::write(writer, net_dev_.data(), net_dev_.size()) == static_cast<ssize_t>(net_dev_.size());
    ::close(writer);
    pollfd closed{closes_, POLLIN, 0};
    alignas(inotify_event) char events[4096];
    return written && ::poll(&closed, 1, 20'000) == 1 && ::read(closes_, events, sizeof events) > 0;
  }

 private:
  fs::path fifo_path() const { return copy_.root() / "net" / "dev"; }

  ProcCopy copy_;
  bool made_ = false;  // before net_dev_, whose start sets it
  std::string net_dev_;
  int closes_ = ::inotify_init1(IN_CLOEXEC);
};

// While one sampling hangs, clients ask for the status document and reset their
// connections; a poller asks after them. Once the hanging sampling ends, the next one
// is the poller's: nobody waits for samplings of clients that have gone.
TEST(AgentSlots, RequestsOfClientsThatResetAreNotSampled) {
  constexpr int kResets = 20;
  // A sampling that ends early closes the FIFO under a writer: its write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  CountedSamplings samplings;
  ASSERT_TRUE(samplings.made());
  AgentProcess agent(Output::pipe, samplings.path());
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  RawConnection first;
  ASSERT_TRUE(first.send(kStatusRequest));
  std::vector<int> flood;
  for (int i = 0; i < kResets; ++i) {
    const int fd = dial();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(::send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL) > 0);
    flood.push_back(fd);
  }
  // The flood's requests are read and queued behind the first before their resets.
  std::this_thread::sleep_for(300ms);
  for (const int fd : flood) reset_and_close(fd);
  RawConnection poller;
  ASSERT_TRUE(poller.send(kStatusRequest));
  std::this_thread::sleep_for(300ms);

  ASSERT_TRUE(samplings.let_one_through(20s)) << "the first sampling never read net/dev";
  const auto answer = first.read_answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200u);

  // Every sampling from now on is let through at once and counted.
  std::atomic<bool> stop{false};
  std::atomic<int> later{0};
  std::thread gate([&] {
    while (!stop) {
      if (samplings.let_one_through(200ms)) ++later;
    }
  });
  const auto polled = poller.read_answer();
  stop = true;
  gate.join();
  ASSERT_TRUE(polled);
  EXPECT_EQ(polled->status, 200u);
  EXPECT_EQ(later.load(), 1) << "samplings for clients that had gone";
  EXPECT_TRUE(agent.running());
}

// The agent's sockets on port 1323 as `ss -tm` counts them: receive queue, queued
// writes and forward allocation, summed; -1 when ss cannot be run.
long agent_socket_bytes(int* sockets) {
  FILE* listing = ::popen("ss -tmnH state established '( sport = :1323 )' 2>/dev/null", "r");
  if (!listing) return -1;
  long total = 0;
  *sockets = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, listing)) {
    const char* skmem = std::strstr(line, "skmem:(");
    if (!skmem) continue;
    ++*sockets;
    for (const char* field : {"(r", ",w", ",f"}) {
      const char* at = std::strstr(skmem, field);
      if (at) total += std::strtol(at + 2, nullptr, 10);
    }
  }
  return ::pclose(listing) == 0 ? total : -1;
}

// Clients that pipeline requests and never read: the agent's sockets hold at most
// 32 KiB each (128 MiB at a limit of 4,096 descriptors), however much they asked.
TEST(AgentSlots, SlowReadersPinLittleSocketMemory) {
  constexpr unsigned kOpenFiles = 128;
  constexpr int kReaders = 100;
  constexpr long kPerConnection = 32 << 10;
  AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) {
    const int fd = dial();
    ASSERT_GE(fd, 0);
    pipeline(fd, kMissingRequest, 4'000, 50ms);
    readers.push_back(fd);
  }
  // Until what the sockets hold stops growing.
  int sockets = 0;
  long held = agent_socket_bytes(&sockets);
  ASSERT_GE(held, 0) << "ss could not be run";
  for (long last = -1; held != last;) {
    std::this_thread::sleep_for(500ms);
    last = held;
    held = agent_socket_bytes(&sockets);
  }
  EXPECT_EQ(sockets, kReaders);
  EXPECT_LE(held, kReaders * kPerConnection) << held / kReaders << " bytes each";
  for (const int fd : readers) ::close(fd);
  EXPECT_TRUE(agent.running());
}

// ---- No flood locks a newcomer out ----

// A non-blocking socket connecting from `source` (an address on loopback, IPv4 or IPv6)
// to port 1323 on the loopback address of its family, the handshake perhaps still under
// way; -1 when it could not start.
int dial_without_waiting(const char* source) {
  sockaddr_storage from{};
  sockaddr_storage to{};
  socklen_t size = 0;
  if (std::string_view(source).find(':') == std::string_view::npos) {
    auto& from4 = reinterpret_cast<sockaddr_in&>(from);
    auto& to4 = reinterpret_cast<sockaddr_in&>(to);
    from4.sin_family = to4.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from4.sin_addr);
    to4.sin_port = htons(1323);
    to4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof(sockaddr_in);
  } else {
    auto& from6 = reinterpret_cast<sockaddr_in6&>(from);
    auto& to6 = reinterpret_cast<sockaddr_in6&>(to);
    from6.sin6_family = to6.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, source, &from6.sin6_addr);
    to6.sin6_port = htons(1323);
    to6.sin6_addr = in6addr_loopback;
    size = sizeof(sockaddr_in6);
  }
  const int fd = ::socket(from.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), size) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&to), size) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether a request sent on a new connection from `source` is answered within `limit`,
// the connect included.
bool answered_within(const char* source, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const auto left = [&] {
    const auto until =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<long>(until.count(), 0)) + 1;
  };
  const int fd = dial_without_waiting(source);
  if (fd < 0) return false;
  pollfd connected{fd, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  bool whole = ::poll(&connected, 1, left()) == 1 &&
               ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0 &&
               ::send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL) > 0;
  std::string got;
  char chunk[8192];
  while (whole && Clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    const ssize_t n = ::poll(&ready, 1, left()) == 1 ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
    if (n <= 0) whole = false;
    if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    if (got.starts_with("HTTP/1.1 200 OK") && got.find("\r\n\r\n") != std::string::npos) break;
  }
  ::close(fd);
  return whole && got.starts_with("HTTP/1.1 200 OK");
}

// Connections from `sources` in turn, each asking at random every 1.0 to 1.9 s (or
// never), reading its answers (or not), and reconnecting whenever the agent closes one.
class Flood {
 public:
  struct Kind {
    const char* name;
    std::vector<std::string> sources;
    bool asks, reads;
  };
  Flood(const Kind& kind, std::size_t connections) : kind_(kind) {
    for (std::size_t i = 0; i < connections; ++i) open(i);
    thread_ = std::thread([this] { run(); });
  }
  ~Flood() {
    stop_ = true;
    thread_.join();
    for (const Conn& conn : conns_) ::close(conn.fd);
  }

 private:
  struct Conn {
    int fd = -1;
    Clock::time_point next;
  };
  void open(std::size_t i) {
    if (conns_.size() <= i) conns_.resize(i + 1);
    const std::string& source = kind_.sources[i % kind_.sources.size()];
    conns_[i].fd = dial_without_waiting(source.c_str());
    conns_[i].next = Clock::now() + std::chrono::milliseconds(1000 + std::rand() % 900);
  }
  void run() {
    char chunk[16384];
    while (!stop_) {
      std::vector<pollfd> ready;
      for (const Conn& conn : conns_) ready.push_back({conn.fd, POLLIN, 0});
      ::poll(ready.data(), ready.size(), 20);
      const auto now = Clock::now();
      for (std::size_t i = 0; i < conns_.size(); ++i) {
        Conn& conn = conns_[i];
        bool gone = conn.fd < 0;
        if (!gone && (ready[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          // A flood that does not read still notices its end.
          const ssize_t n = ::recv(conn.fd, chunk, kind_.reads ? sizeof chunk : 1,
                                   kind_.reads ? MSG_DONTWAIT : MSG_DONTWAIT | MSG_PEEK);
          gone = n == 0 || (n < 0 && errno != EAGAIN);
        }
        if (!gone && kind_.asks && now >= conn.next) {
          gone = ::send(conn.fd, kMissingRequest.data(), kMissingRequest.size(),
                        MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                 errno != EAGAIN;
          conn.next = now + std::chrono::milliseconds(1000 + std::rand() % 900);
        }
        if (gone) {
          ::close(conn.fd);
          open(i);
        }
      }
    }
  }

  Kind kind_;
  std::vector<Conn> conns_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::vector<std::string> sources_in(int first_net, int nets, int hosts) {
  std::vector<std::string> sources;
  for (int host = 1; host <= hosts; ++host) {
    for (int net = first_net; net < first_net + nets; ++net) {
      sources.push_back("127.1." + std::to_string(net) + "." + std::to_string(host));
    }
  }
  return sources;
}

// More connections than the slots keep the agent busy, each asking more often than
// every 2 s, from one address, from many addresses in a few /24s, or pipelining heads
// it never reads the answers to. A newcomer is answered within 3 s, and so is each of
// a few fresh clients arriving once a second, from another /24 or the flood's own.
TEST(AgentSlots, NoKeepBusyFloodLocksANewcomerOut) {
  constexpr unsigned kOpenFiles = 64;
  const struct {
    Flood::Kind flood;
    const char* honest;
  } cases[] = {
      {{"from one address", {"127.1.0.1"}, true, true}, "127.2.0.1"},
      {{"from one address, honest clients in its /24", {"127.1.0.1"}, true, true}, "127.1.0.9"},
      {{"from 60 addresses in 4 /24s", sources_in(0, 4, 15), true, true}, "127.2.0.1"},
      {{"pipelining heads it never reads answers to", {"127.1.0.1"}, true, false}, "127.2.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flood.name);
    AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
    ASSERT_TRUE(agent.wait_until_listening()) << agent.output();
    Flood flood(c.flood, 70);
    std::this_thread::sleep_for(2500ms);  // every slot taken, every connection asking
    EXPECT_TRUE(answered_within(c.honest, 3s)) << "the newcomer";
    int fresh = 0;
    for (int i = 0; i < 4; ++i) {
      std::this_thread::sleep_for(1s);
      fresh += answered_within(c.honest, 5s) ? 1 : 0;
    }
    if (std::getenv("DIAG")) std::fprintf(stderr, "%s\n", agent.output().c_str());
    EXPECT_EQ(fresh, 4) << "of the fresh clients";
    EXPECT_TRUE(agent.running());
  }
}

// A client pipelines thousands of requests with a small receive buffer and reads a
// little every few seconds, sending the rest as the agent takes it, while busy clients
// crowd the slots. Taken away or not, it is never reset and never gets a cut answer.
TEST(AgentSlots, ASlowPipeliningReaderIsNeverReset) {
  constexpr unsigned kOpenFiles = 48;
  AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  const int reader = dial(nullptr, 4096, 16384);
  ASSERT_GE(reader, 0);
  std::string all;
  for (int i = 0; i < 5000; ++i) all += kStatusRequest;
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    for (std::size_t sent = 0; sent < all.size() && !stop;) {
      const ssize_t n =
          ::send(reader, all.data() + sent, all.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN) {
        break;
      } else {
        std::this_thread::sleep_for(20ms);
      }
    }
  });
  const Flood crowd({"busy clients", {"127.0.0.1"}, true, true}, 40);

  std::string got;
  char chunk[1024];
  bool reset = false, ended = false;
  const auto read_some = [&](std::size_t bytes, int wait_ms) {
    pollfd ready{reader, POLLIN, 0};
    if (::poll(&ready, 1, wait_ms) <= 0) return false;
    const ssize_t n = ::recv(reader, chunk, std::min(bytes, sizeof chunk), 0);
    if (n < 0) reset = errno == ECONNRESET;
    if (n == 0) ended = true;
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  for (int i = 0; i < 8 && !reset && !ended; ++i) {  // 1 KiB every 3 s
    read_some(sizeof chunk, 0);
    std::this_thread::sleep_for(3s);
  }
  // Then all the rest, until the agent ends or has nothing more to say.
  while (!reset && !ended && read_some(sizeof chunk, 3000)) {
  }
  stop = true;
  sender.join();
  ::close(reader);
  EXPECT_FALSE(reset) << "after " << got.size() << " bytes";
  // Whole answers only: the last one ends with its body.
  const auto last = got.rfind("HTTP/1.1 ");
  ASSERT_NE(last, std::string::npos);
  const auto head_end = got.find("\r\n\r\n", last);
  ASSERT_NE(head_end, std::string::npos) << "a head cut short";
  const auto length_at = got.find("Content-Length: ", last);
  ASSERT_NE(length_at, std::string::npos);
  const std::size_t length = std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
  if (ended) {
    EXPECT_EQ(got.size(), head_end + 4 + length) << "an answer cut short";
  }
  EXPECT_TRUE(agent.running());
}

// The system's backlog maximum in this test's own network namespace while it lives,
// for the agents started meanwhile; the earlier one again after.
class ListenBacklog {
 public:
  explicit ListenBacklog(int most) : earlier_(read()) {
    made_ = !earlier_.empty() && write(std::to_string(most));
  }
  ~ListenBacklog() {
    if (made_) write(earlier_);
  }
  bool made() const { return made_; }

 private:
  static constexpr const char* kPath = "/proc/sys/net/core/somaxconn";
  static std::string read() {
    char text[32] = {};
    const int fd = ::open(kPath, O_RDONLY | O_CLOEXEC);
    const ssize_t n = fd < 0 ? -1 : ::read(fd, text, sizeof text - 1);
    if (fd >= 0) ::close(fd);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
  }
  static bool write(const std::string& text) {
    const int fd = ::open(kPath, O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) ::close(fd);
    return written;
  }
  std::string earlier_;
  bool made_ = false;
};

// Whether GET / on the connected `fd` is answered whole within `limit`.
bool asked_and_answered(int fd, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  if (::send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL) <= 0) return false;
  std::string got;
  char chunk[8192];
  while (Clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd ready{fd, POLLIN, 0};
    const ssize_t n = ::poll(&ready, 1, static_cast<int>(left) + 1) == 1
                          ? ::recv(fd, chunk, sizeof chunk, 0)
                          : -1;
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
    const auto head_end = got.find("\r\n\r\n");
    const auto length_at = got.find("Content-Length: ");
    if (head_end == std::string::npos || length_at == std::string::npos) continue;
    const std::size_t length = std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
    if (got.size() >= head_end + 4 + length) return got.starts_with("HTTP/1.1 200 OK");
  }
  return false;
}

// More silent connections from one address than the slots and the backlog together
// hold, each reopened the moment the agent closes it: were they all in the backlog,
// the system would drop other clients' SYNs, which retry after 1, 3, 7, 15 and 31 s. A
// newcomer from another /24 still gets in and is answered, and so is each of a few
// fresh clients arriving once a second; a poller connected before the flood never
// fails.
TEST(AgentSlots, ASilentChurnThatOverfillsTheBacklogLocksNoNewcomerOut) {
  constexpr unsigned kOpenFiles = 64;
  ListenBacklog backlog(16);
  ASSERT_TRUE(backlog.made()) << "the backlog maximum cannot be set here";
  AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  const int poller = dial("127.3.0.1");
  ASSERT_GE(poller, 0);
  ASSERT_TRUE(asked_and_answered(poller, 5s));
  const Flood::Kind silent{"silent, reopening", {"127.1.0.1"}, false, false};
  const Flood flood(silent, 150), second(silent, 150);  // each about the slots thrice
  std::atomic<bool> stop{false};
  std::atomic<int> polls{0}, failed_polls{0};
  std::thread polling([&] {
    while (!stop) {
      std::this_thread::sleep_for(500ms);
      ++polls;
      failed_polls += asked_and_answered(poller, 10s) ? 0 : 1;
    }
  });
  std::this_thread::sleep_for(2500ms);  // every slot taken, every SYN retrying
  // Within the retry at 31 s. Most runs answer it within the first few retries, but
  // one run in four, beside other agents, lost the retries up to 15 s as well; the fresh
  // clients below are what a flood that holds the backlog fails.
  EXPECT_TRUE(answered_within("127.2.0.1", 32s)) << "the newcomer";
  int fresh = 0;
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(1s);
    // Within the retries at 1, 3 and 7 s.
    fresh += answered_within("127.2.0.3", 8s) ? 1 : 0;
  }
  stop = true;
  polling.join();
  ::close(poller);
  EXPECT_GE(fresh, 9) << "of 10 fresh clients";
  EXPECT_GT(polls.load(), 0);
  EXPECT_EQ(failed_polls.load(), 0) << "of " << polls.load() << " polls";
  EXPECT_TRUE(agent.running());
}

// Clients of one /64 hold a few connections and ask every 3 s, while another /64 holds
// more silent connections than the slots and reopens every one the agent closes: the
// first /64 is under its share, so none of its connections is ever taken.
TEST(AgentSlots, AGroupUnderItsShareIsNeverTakenFrom) {
  constexpr unsigned kOpenFiles = 64;
  if (std::system("ip -6 addr add fd00:1::1/64 dev lo nodad 2>/dev/null && "
                  "ip -6 addr add fd00:2::1/64 dev lo nodad 2>/dev/null") != 0) {
    GTEST_SKIP() << "no IPv6 addresses can be added to loopback here";
  }
  AgentProcess agent(Output::pipe, example_proc(), kOpenFiles);
  ASSERT_TRUE(agent.wait_until_listening()) << agent.output();

  std::vector<int> honest;
  for (int i = 0; i < 10; ++i) {
    honest.push_back(dial_without_waiting("fd00:1::1"));
    ASSERT_GE(honest.back(), 0);
  }
  std::this_thread::sleep_for(200ms);
  std::vector<int> flood(80, -1);
  int closed = 0;
  char chunk[16384];
  const auto end = Clock::now() + 12s;
  auto next_ask = Clock::now();
  while (Clock::now() < end) {
    for (int& fd : flood) {
      char byte;
      if (fd >= 0) {
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN)) {
          ::close(fd);
          fd = -1;
        }
      }
      if (fd < 0) fd = dial_without_waiting("fd00:2::1");
    }
    const bool asking = Clock::now() >= next_ask;
    if (asking) next_ask += 3s;
    for (int& fd : honest) {
      if (asking) ::send(fd, kMissingRequest.data(), kMissingRequest.size(), MSG_NOSIGNAL);
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != ENOTCONN)) {
        ++closed;
        ::close(fd);
        fd = dial_without_waiting("fd00:1::1");
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  for (const int fd : honest) ::close(fd);
  for (const int fd : flood) ::close(fd);
  EXPECT_EQ(closed, 0) << "honest connections closed";
  EXPECT_TRUE(agent.running());
}

}  // namespace
}  // namespace yuntai::service::testing
