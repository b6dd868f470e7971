// Hostile and crowding clients around a running agent at its open-files limit, the
// rule for making room judged by what it must not take: an honest burst larger than
// the slots (is every request answered), a kept-alive poller while others reconnect as
// fast as they can or flood requests and reset (does every poll come back, and how
// fast), and slow readers that pipeline requests and never read (how much kernel
// memory the agent's sockets hold, as `ss -tm` counts it). run_hostile.sh drives it.
//
//   hostile_probe burst <connections>
//   hostile_probe keep-busy <seconds> <connections> <flood /24s> <honest /24, as 127.2.0>
//   hostile_probe silent-churn <seconds> <connections held by each of 2 processes>
//   hostile_probe churn <seconds> <connections held by each of 2 processes>
//   hostile_probe reset-flood <seconds>
//   hostile_probe slow <agent pid> <connections>
//   hostile_probe pipeline <requests>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "probe_clients.h"

namespace {

using yuntai::bench::begin_connect;
using yuntai::bench::Clock;
using yuntai::bench::millis_since;
using yuntai::bench::raise_open_files;

// All established, or those that were within 10 s.
std::vector<int> open_connections(int count) {
  return yuntai::bench::open_connections(count, Clock::now() + std::chrono::seconds(10));
}

constexpr std::string_view kStatusRequest = "GET / HTTP/1.1\r\nHost: bench\r\n\r\n";
constexpr std::string_view kMissingRequest = "GET /x?pretty HTTP/1.1\r\nHost: bench\r\n\r\n";

// Waits until `fd` is established; false when it failed or took longer than `limit`.
bool established(int fd, std::chrono::milliseconds limit) {
  pollfd ready{fd, POLLOUT, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error == 0;
}

// Whether `got` starts with a whole answer of status 200.
bool whole_200(const std::string& got) {
  const auto end = got.find("\r\n\r\n");
  const auto length_at = got.find("Content-Length: ");
  if (end == std::string::npos || length_at == std::string::npos || length_at > end) return false;
  const std::size_t length = std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
  return got.size() >= end + 4 + length && got.compare(0, 12, "HTTP/1.1 200") == 0;
}

double percentile(std::vector<double> values, double at) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(at * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// All connected first, then every request sent, then every answer read.
int measure_burst(int connections) {
  raise_open_files();
  const auto start = Clock::now();
  std::vector<int> fds = open_connections(connections);
  for (const int fd : fds) ::send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL);
  std::vector<std::string> got(fds.size());
  std::vector<pollfd> waiting;
  for (const int fd : fds) waiting.push_back({fd, POLLIN, 0});
  std::size_t answered = 0, closed = 0;
  double last = 0;
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  while (answered + closed < fds.size() && Clock::now() < give_up) {
    if (::poll(waiting.data(), waiting.size(), 100) < 0) break;
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      if (waiting[i].fd < 0 || waiting[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(waiting[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) got[i].append(chunk, static_cast<std::size_t>(n));
      if (whole_200(got[i])) {
        ++answered;
        last = millis_since(start);
      } else if (n == 0 || (n < 0 && errno != EAGAIN)) {
        ++closed;
      } else {
        continue;
      }
      waiting[i].fd = -1;  // poll passes over it from now on
    }
  }
  std::printf(
      "%d honest GET / at once (%zu established): answered %zu, closed unanswered %zu, "
      "the last answered in %.0f ms\n",
      connections, fds.size(), answered, closed, last);
  for (const int fd : fds) ::close(fd);
  return 0;
}

// A kept-alive poller asking once a second for `seconds`; a failed poll reconnects.
// Its line: polls, failed, p50, p99.
int connect_from(const std::string& source);

// A poller from 127.2.0.1, a /24 apart from the floods' 127.0.0.1.
std::string poll_for(int seconds) {
  std::vector<double> took;
  int failed = 0, polls = 0;
  int fd = -1;
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ++polls;
    const auto start = Clock::now();
    if (fd < 0) {
      fd = connect_from("127.2.0.1");
      if (fd >= 0 && !established(fd, std::chrono::seconds(3))) {
        ::close(fd);
        fd = -1;
      }
      if (fd < 0) {
        ++failed;
        continue;
      }
    }
    std::string got;
    bool ok = ::send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL) > 0;
    while (ok && !whole_200(got)) {
      pollfd ready{fd, POLLIN, 0};
      char chunk[4096];
      const ssize_t n = ::poll(&ready, 1, 3000) == 1 ? ::recv(fd, chunk, sizeof chunk, 0) : -1;
      if (n <= 0) ok = false;
      if (n > 0) got.append(chunk, static_cast<std::size_t>(n));
    }
    if (!ok) {
      ++failed;
      ::close(fd);
      fd = -1;
      continue;
    }
    took.push_back(millis_since(start));
  }
  if (fd >= 0) ::close(fd);
  char text[200];
  std::snprintf(text, sizeof text,
                "poller asking once a second: %d polls, %d failed, p50 %.2f ms, "
                "p99 %.2f ms",
                polls, failed, percentile(took, 0.5), percentile(took, 0.99));
  return text;
}

// The poller for `seconds` while `work` runs in 2 child processes until told to stop,
// each counting what it did: the poller's line, and the processes' count a second.
struct Beside {
  std::string poller;
  double per_second;
};

template <class Work>
Beside poll_beside_two(int seconds, Work work) {
  int counts[2];
  if (::pipe(counts) != 0) std::exit(1);
  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(counts[0]);
      static volatile sig_atomic_t stop = 0;
      ::signal(SIGTERM, [](int) { stop = 1; });
      const long count = work(stop);
      ::write(counts[1], &count, sizeof count);
      ::_exit(0);
    }
    children.push_back(child);
  }
  ::close(counts[1]);
  const auto start = Clock::now();
  Beside beside{poll_for(seconds), 0};
  const double elapsed = millis_since(start) / 1000;
  for (const pid_t child : children) ::kill(child, SIGTERM);
  long total = 0;
  for (const pid_t child : children) {
    long count = 0;
    if (::read(counts[0], &count, sizeof count) == sizeof count) total += count;
    ::waitpid(child, nullptr, 0);
  }
  ::close(counts[0]);
  beside.per_second = static_cast<double>(total) / elapsed;
  return beside;
}

// Each process holds `held` connections and replaces its oldest as fast as it can.
int measure_churn(int seconds, int held) {
  raise_open_files();
  const Beside beside = poll_beside_two(seconds, [held](volatile sig_atomic_t& stop) {
    std::deque<int> ring;
    long opened = 0;
    while (!stop) {
      const int fd = begin_connect();
      if (fd >= 0) {
        ring.push_back(fd);
        ++opened;
      }
      if (static_cast<int>(ring.size()) > held || (fd < 0 && !ring.empty())) {
        ::close(ring.front());
        ring.pop_front();
      }
    }
    return opened;
  });
  std::printf("churn of %.0f connections a second from 2 processes, %d held by each: %s\n",
              beside.per_second, held, beside.poller.c_str());
  return 0;
}

// Each process connects, sends three GET / at once and resets, over and over.
int measure_reset_flood(int seconds) {
  raise_open_files();
  const Beside beside = poll_beside_two(seconds, [](volatile sig_atomic_t& stop) {
    std::string three;
    for (int i = 0; i < 3; ++i) three += kStatusRequest;
    long flooded = 0;
    const linger abort{1, 0};
    while (!stop) {
      const int fd = begin_connect();
      if (fd < 0) continue;
      if (established(fd, std::chrono::milliseconds(200)) &&
          ::send(fd, three.data(), three.size(), MSG_NOSIGNAL) > 0) {
        ++flooded;
      }
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      ::close(fd);
    }
    return flooded;
  });
  std::printf("reset flood of %.0f connections a second (three GET / each) from 2 processes: %s\n",
              beside.per_second, beside.poller.c_str());
  return 0;
}

// The agent's sockets on port 1323 as `ss -tm` counts them: receive queue, queued
// writes and forward allocation, in bytes; -1 when ss cannot be run.
long agent_socket_bytes(int& sockets) {
  FILE* listing = ::popen("ss -tmnH state established '( sport = :1323 )' 2>/dev/null", "r");
  if (!listing) return -1;
  long total = 0;
  sockets = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, listing)) {
    const char* skmem = std::strstr(line, "skmem:(");
    if (!skmem) continue;
    ++sockets;
    for (const char* field : {"(r", ",w", ",f"}) {
      if (const char* at = std::strstr(skmem, field)) total += std::strtol(at + 2, nullptr, 10);
    }
  }
  return ::pclose(listing) == 0 ? total : -1;
}

long rss_kib(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* status = std::fopen(path.c_str(), "r");
  if (!status) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  }
  std::fclose(status);
  return kib;
}

// Connections that pipeline requests until the agent takes no more and never read.
int measure_slow(int pid, int connections) {
  raise_open_files();
  const long rss_before = rss_kib(pid);
  const std::vector<int> fds = open_connections(connections);
  std::string asks;
  for (int i = 0; i < 4000; ++i) asks += kMissingRequest;
  std::vector<std::size_t> sent(fds.size(), 0);
  for (auto last_progress = Clock::now(); Clock::now() - last_progress < std::chrono::seconds(1);) {
    bool progress = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] == asks.size()) continue;
      const ssize_t n =
          ::send(fds[i], asks.data() + sent[i], asks.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent[i] += static_cast<std::size_t>(n);
        progress = true;
      }
    }
    if (progress) last_progress = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int sockets = 0;
  long held = agent_socket_bytes(sockets);
  for (long last = -1; held != last;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    last = held;
    held = agent_socket_bytes(sockets);
  }
  std::printf(
      "%d slow readers (%zu established, %d agent sockets): %.1f MiB in the agent's "
      "sockets (%.1f KiB each), RSS %ld KiB before, %ld KiB while they read nothing\n",
      connections, fds.size(), sockets, static_cast<double>(held) / (1 << 20),
      sockets > 0 ? static_cast<double>(held) / 1024 / sockets : 0.0, rss_before, rss_kib(pid));
  for (const int fd : fds) ::close(fd);
  return 0;
}

// For comparison: one client that pipelines `requests` GET /x?pretty and reads as fast
// as it can, the answers a second it gets.
int measure_pipeline(int requests) {
  const int fd = begin_connect();
  if (fd < 0 || !established(fd, std::chrono::seconds(3))) return 1;
  const int blocking = 0;
  ::ioctl(fd, FIONBIO, &blocking);
  std::string asks;
  for (int i = 0; i < requests; ++i) asks += kMissingRequest;
  const auto start = Clock::now();
  std::thread sender([&] {
    for (std::size_t at = 0; at < asks.size();) {
      const ssize_t n = ::send(fd, asks.data() + at, asks.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  });
  // Every answer ends in its body, a JSON object that names the status: counting those
  // ends counts the whole answers.
  long answers = 0;
  std::string tail;
  char chunk[65536];
  constexpr std::string_view kEnd = "\"Not Found\"\n}";
  while (answers < requests) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    tail.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t at = 0; (at = tail.find(kEnd, at)) != std::string::npos; at += kEnd.size()) {
      ++answers;
    }
    tail.erase(0, tail.size() > kEnd.size() ? tail.size() - kEnd.size() + 1 : 0);
  }
  const double seconds = millis_since(start) / 1000;
  sender.join();
  ::close(fd);
  std::printf("one client pipelining %d GET /x?pretty: %ld answered, %.0f answers a second\n",
              requests, answers, static_cast<double>(answers) / seconds);
  return answers == requests ? 0 : 1;
}

// ---- Keep-busy floods and the three honest clients ----

// A non-blocking connection from `source` to the agent under way, or -1.
int connect_from(const std::string& source) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1323);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends GET / on `fd` and reads its answer within `limit`; the milliseconds it took,
// or a negative figure when it failed.
double ask(int fd, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  if (!established(fd, limit)) return -1;
  if (::send(fd, kStatusRequest.data(), kStatusRequest.size(), MSG_NOSIGNAL) <= 0) return -1;
  std::string got;
  while (!whole_200(got)) {
    const double left = static_cast<double>(limit.count()) - millis_since(start);
    pollfd ready{fd, POLLIN, 0};
    char chunk[4096];
    const ssize_t n = left > 0 && ::poll(&ready, 1, static_cast<int>(left) + 1) == 1
                          ? ::recv(fd, chunk, sizeof chunk, 0)
                          : -1;
    if (n <= 0) return -1;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return millis_since(start);
}

// The flood's source addresses: one, or one in each of `groups` /24s, `addresses` in all.
std::vector<std::string> flood_sources(int groups, int addresses) {
  std::vector<std::string> sources;
  for (int i = 0; i < addresses; ++i) {
    const int group = i % groups, host = 1 + i / groups;
    sources.push_back("127." + std::to_string(1 + group / 256) + "." + std::to_string(group % 256) +
                      "." + std::to_string(host));
  }
  return sources;
}

// `connections` from `sources`, each asking GET /x every 1.0 to 1.9 s and reading its
// answers (or, `silent`, never asking), reopened whenever the agent closes one, until
// `stop`.
void keep_busy(const std::vector<std::string>& sources, int connections, bool silent,
               volatile sig_atomic_t& stop) {
  struct Conn {
    int fd;
    Clock::time_point next;
  };
  std::vector<Conn> conns(static_cast<std::size_t>(connections));
  const auto later = [] {
    return Clock::now() + std::chrono::milliseconds(1000 + std::rand() % 900);
  };
  for (std::size_t i = 0; i < conns.size(); ++i)
    conns[i] = {connect_from(sources[i % sources.size()]), later()};
  std::vector<pollfd> ready(conns.size());
  char chunk[16384];
  while (!stop) {
    for (std::size_t i = 0; i < conns.size(); ++i) ready[i] = {conns[i].fd, POLLIN, 0};
    ::poll(ready.data(), ready.size(), 20);
    const auto now = Clock::now();
    for (std::size_t i = 0; i < conns.size(); ++i) {
      Conn& conn = conns[i];
      bool gone = conn.fd < 0;
      if (!gone && ready[i].revents != 0) {
        const ssize_t n = ::recv(conn.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        gone = n == 0 || (n < 0 && errno != EAGAIN);
      }
      if (!gone && !silent && now >= conn.next) {
        gone = ::send(conn.fd, kMissingRequest.data(), kMissingRequest.size(),
                      MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
               errno != EAGAIN && errno != ENOTCONN;
        conn.next = later();
      }
      if (gone) {
        if (conn.fd >= 0) ::close(conn.fd);
        conn.fd = connect_from(sources[i % sources.size()]);
      }
    }
  }
}

// A keep-busy flood from `groups` /24s, or a silent one from `processes` processes, and
// three honest clients from `honest_net` (another /24, or the flood's own): a poller
// connected before the flood asking once a second, a fresh connection each second, and
// one newcomer.
int measure_keep_busy(int seconds, int connections, int groups, const std::string& honest_net,
                      bool silent = false, int processes = 1) {
  raise_open_files();
  const std::vector<std::string> sources =
      flood_sources(groups, std::max(groups, groups == 1 ? 1 : 4000));
  int poller = connect_from(honest_net + ".1");
  if (poller < 0 || ask(poller, std::chrono::seconds(3)) < 0) {
    std::printf("keep-busy: the poller could not connect\n");
    return 1;
  }
  std::vector<pid_t> floods;
  for (int i = 0; i < processes; ++i) {
    const pid_t flood = ::fork();
    if (flood == 0) {
      static volatile sig_atomic_t stop = 0;
      ::signal(SIGTERM, [](int) { stop = 1; });
      keep_busy(sources, connections, silent, stop);
      ::_exit(0);
    }
    floods.push_back(flood);
  }
  // The poller asks once a second from before the flood fills the slots to the end,
  // on a new connection only when the agent closed its own; only the polls after the
  // first 3 s count.
  std::vector<double> polls;
  int poll_failed = 0, fresh_answered = 0, fresh_asked = 0;
  constexpr int kFilling = 3;
  std::thread polling([&, poller]() mutable {
    for (int i = 0; i < seconds + kFilling; ++i) {
      const auto start = Clock::now();
      if (poller < 0) poller = connect_from(honest_net + ".1");
      const double took = poller < 0 ? -1 : ask(poller, std::chrono::seconds(5));
      if (took < 0 && poller >= 0) {
        ::close(poller);
        poller = -1;
      }
      if (i >= kFilling) {
        if (took < 0)
          ++poll_failed;
        else
          polls.push_back(took);
      }
      std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
    if (poller >= 0) ::close(poller);
  });
  std::this_thread::sleep_for(std::chrono::seconds(kFilling));  // every slot taken and asking
  std::thread fresh([&] {
    for (int i = 0; i < seconds; ++i) {
      const auto start = Clock::now();
      const int fd = connect_from(honest_net + ".3");
      ++fresh_asked;
      if (fd >= 0 && ask(fd, std::chrono::seconds(5)) >= 0) ++fresh_answered;
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_until(start + std::chrono::seconds(1));
    }
  });
  const int newcomer = connect_from(honest_net + ".2");
  const double newcomer_ms = newcomer < 0 ? -1 : ask(newcomer, std::chrono::seconds(30));
  polling.join();
  fresh.join();
  for (const pid_t flood : floods) ::kill(flood, SIGTERM);
  for (const pid_t flood : floods) ::waitpid(flood, nullptr, 0);
  char newcomer_text[64];
  if (newcomer_ms < 0)
    std::snprintf(newcomer_text, sizeof newcomer_text, "not answered in 30 s");
  else
    std::snprintf(newcomer_text, sizeof newcomer_text, "answered in %.0f ms", newcomer_ms);
  char flood_text[96];
  if (silent)
    std::snprintf(flood_text, sizeof flood_text,
                  "silent churn of %d processes holding %d each, reopening every close", processes,
                  connections);
  else
    std::snprintf(flood_text, sizeof flood_text, "keep-busy flood of %d connections from %d /24s",
                  connections, groups);
  std::printf(
      "%s, honest clients from %s.x: newcomer %s; fresh each second %d of %d answered "
      "within 5 s; kept poller %d of %d failed, p50 %.1f ms, p99 %.1f ms\n",
      flood_text, honest_net.c_str(), newcomer_text, fresh_answered, fresh_asked, poll_failed,
      seconds, percentile(polls, 0.5), percentile(polls, 0.99));
  if (newcomer >= 0) ::close(newcomer);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "burst" && argc == 3) return measure_burst(std::atoi(argv[2]));
  if (mode == "keep-busy" && argc == 6) {
    return measure_keep_busy(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
  }
  if (mode == "silent-churn" && argc == 4) {
    return measure_keep_busy(std::atoi(argv[2]), std::atoi(argv[3]), 1, "127.2.0", true, 2);
  }
  if (mode == "churn" && argc == 4) return measure_churn(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "reset-flood" && argc == 3) return measure_reset_flood(std::atoi(argv[2]));
  if (mode == "pipeline" && argc == 3) return measure_pipeline(std::atoi(argv[2]));
  if (mode == "slow" && argc == 4) return measure_slow(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(
      stderr,
      "usage: hostile_probe burst N | keep-busy SECONDS N GROUPS NET | silent-churn SECONDS "
      "HELD | churn SECONDS HELD | "
      "reset-flood SECONDS | "
      "slow PID N | pipeline N\n");
  return 2;
}
