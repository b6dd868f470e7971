// Measurements around a running agent that wrk cannot take: the raw sampling cost on
// this host (the naive floor: each file opened, read and closed), the sizes of one
// status exchange, latency on one keep-alive connection, resident memory idle and per
// idle connection, wake-ups while idle, what idle connections cost a lone poller, and
// what hostile clients cost: silent connections by the thousand (is a new client still
// answered, and how fast), heads that never end (memory held, and given back), silent
// clients after a 431, idle connections after a request line of 1 MB. run_bench.sh
// drives it next to wrk.
//
//   service_probe raw <iterations>
//   service_probe sizes
//   service_probe latency <requests> [path]
//   service_probe memory <agent pid> <connections>
//   service_probe idle <agent pid> <seconds>
//   service_probe poller <agent pid> <seconds> <idle connections> [asked]
//   service_probe silent <connections>
//   service_probe heads <agent pid> <connections> <head bytes>
//   service_probe stalled <agent pid> <connections>
//   service_probe refused <agent pid> <connections>
//   service_probe long-line <agent pid> <connections>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "probe_clients.h"

namespace {

using yuntai::bench::begin_connect;
using yuntai::bench::Clock;
using yuntai::bench::millis_since;
using yuntai::bench::open_connections;
using yuntai::bench::raise_open_files;

void read_file(const char* path, bool first_chunk_only) {
  static char buffer[4096];
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n > 0 && !first_chunk_only);
  ::close(fd);
}

// The system work one status request cannot avoid: four proc files, two sysinfo(2)
// and one statfs(2).
void raw_sample() {
  read_file("/proc/stat", true);
  struct sysinfo info {};
  ::sysinfo(&info);
  read_file("/proc/meminfo", false);
  ::sysinfo(&info);
  struct statfs fs {};
  ::statfs("/", &fs);
  read_file("/proc/loadavg", false);
  read_file("/proc/net/dev", false);
}

template <class Sample>
double nanos_per_sample(long iterations, const Sample& sample) {
  for (int i = 0; i < 1000; ++i) sample();
  const auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) sample();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
}

int measure_raw(long iterations) {
  const double ns = nanos_per_sample(iterations, raw_sample);
  std::printf("raw sample cost: %.0f ns (%.0f samples/s)\n", ns, 1e9 / ns);
  return 0;
}

int connect_agent() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(1323);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

std::string request_for(const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
}

// Sends one request and reads its whole answer (the body length from Content-Length);
// the answer's size in bytes, head included, or 0 when no whole answer came.
std::size_t exchange(int fd, const std::string& request) {
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return 0;
  std::string got;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    got.append(chunk, static_cast<std::size_t>(n));
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const auto length_at = got.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > end) return 0;
    const std::size_t length = std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
    if (got.size() >= end + 4 + length) return got.size();
  }
}

bool get_status(int fd) { return exchange(fd, request_for("/")) > 0; }

// The sizes of one status exchange as this probe makes it, for a ping-pong of the same.
int measure_sizes() {
  const int fd = connect_agent();
  const std::string request = request_for("/");
  const std::size_t answer = exchange(fd, request);
  ::close(fd);
  if (answer == 0) return 1;
  std::printf("GET / exchange: request %zu bytes, answer %zu bytes\n", request.size(), answer);
  return 0;
}

int measure_latency(int requests, const std::string& path) {
  const int fd = connect_agent();
  const std::string request = request_for(path);
  // A second of requests first, not counted, as before every timed run.
  for (const auto warm = Clock::now() + std::chrono::seconds(1); Clock::now() < warm;) {
    if (exchange(fd, request) == 0) return 1;
  }
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    if (exchange(fd, request) == 0) return 1;
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * (micros.size() - 1))];
  };
  std::printf("GET %s on one connection, %d requests: p50 %.1f us, p90 %.1f us, p99 %.1f us\n",
              path.c_str(), requests, at(0.5), at(0.9), at(0.99));
  ::close(fd);
  return 0;
}

long status_field_kib(int pid, const char* field) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, field, std::strlen(field)) == 0)
      value = std::atol(line + std::strlen(field));
  }
  std::fclose(f);
  return value;
}

int measure_memory(int pid, int connections) {
  const long idle = status_field_kib(pid, "VmRSS:");
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    fds.push_back(connect_agent());
    if (!get_status(fds.back())) return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long busy = status_field_kib(pid, "VmRSS:");
  std::printf("RSS idle %ld KiB; with %d idle keep-alive connections %ld KiB: %.2f KiB each\n",
              idle, connections, busy, static_cast<double>(busy - idle) / connections);
  for (const int fd : fds) ::close(fd);
  return 0;
}

long context_switches(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return -1;
  long total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int tid = std::atoi(entry->d_name);
    const std::string path = tasks + "/" + entry->d_name + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strstr(line, "ctxt_switches:")) total += std::atol(std::strchr(line, ':') + 1);
    }
    std::fclose(f);
    (void)tid;
  }
  ::closedir(dir);
  return total;
}

int measure_idle(int pid, int seconds) {
  const long before = context_switches(pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long after = context_switches(pid);
  std::printf("context switches of all agent threads over %d s idle: %ld\n", seconds,
              after - before);
  return 0;
}

// The whole head the agent takes: 1 MiB and 4 KiB of slack.
constexpr std::size_t kHeadLimitBytes = (1u << 20) + 4096;

bool send_all(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads what has arrived without waiting; the status code of an answer seen, else 0.
int status_arrived(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 0) <= 0) return 0;
  char head[64] = {};
  const ssize_t n = ::recv(fd, head, sizeof head - 1, MSG_DONTWAIT);
  if (n < 12 || std::strncmp(head, "HTTP/1.1 ", 9) != 0) return 0;
  return std::atoi(head + 9);
}

// Waits for the answer's status line and returns its code, 0 when none came.
int status_of_answer(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 10'000) <= 0) return 0;
  return status_arrived(fd);
}

// RSS once it has stopped changing, the agent may still be reading; after ten seconds
// whatever it is then.
long settled_rss_kib(int pid) {
  long last = status_field_kib(pid, "VmRSS:");
  const auto give_up = Clock::now() + std::chrono::seconds(10);
  for (int calm = 0; calm < 3 && Clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const long now = status_field_kib(pid, "VmRSS:");
    calm = now == last ? calm + 1 : 0;
    last = now;
  }
  return last;
}

std::string another_client_answer() {
  const int fd = connect_agent();
  const bool answered = get_status(fd);
  ::close(fd);
  return answered ? "answered" : "NOT answered";
}

// Heads of 1 MiB without their end, all held open at once.
int measure_stalled(int pid, int connections) {
  raise_open_files();
  std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Filler: ";
  head.resize(1u << 20, 'f');
  const long idle = settled_rss_kib(pid);
  std::vector<int> fds;
  for (int i = 0; i < connections; ++i) {
    fds.push_back(connect_agent());
    send_all(fds.back(), head);
  }
  const long busy = settled_rss_kib(pid);
  int refused = 0;
  for (const int fd : fds) refused += status_arrived(fd) == 431 ? 1 : 0;
  std::printf(
      "%d stalled 1 MiB heads: RSS %ld -> %ld KiB, growth %.1f MiB; %d answered 431; another "
      "client %s\n",
      connections, idle, busy, static_cast<double>(busy - idle) / 1024, refused,
      another_client_answer().c_str());
  for (const int fd : fds) ::close(fd);
  std::printf("  after they left: RSS %ld KiB\n", settled_rss_kib(pid));
  return 0;
}

// Heads 64 KiB over the limit, each answered 431 in turn; the clients stay silent.
int measure_refused(int pid, int connections) {
  raise_open_files();
  std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Filler: ";
  head += std::string(kHeadLimitBytes + (64u << 10) - head.size() - 4, 'f') + "\r\n\r\n";
  const long idle = settled_rss_kib(pid);
  std::vector<int> fds;
  int refused = 0;
  for (int i = 0; i < connections; ++i) {
    fds.push_back(connect_agent());
    send_all(fds.back(), head);
    refused += status_of_answer(fds.back()) == 431 ? 1 : 0;
  }
  const long busy = settled_rss_kib(pid);
  std::printf("%d silent clients after %d answers 431: RSS %ld -> %ld KiB: %.2f KiB each\n",
              connections, refused, idle, busy, static_cast<double>(busy - idle) / connections);
  for (const int fd : fds) ::close(fd);
  return 0;
}

// A request whose target is 1 MB (answered 404), then the keep-alive connection idles.
int measure_long_line(int pid, int connections) {
  raise_open_files();
  const std::string request =
      "GET /" + std::string(1'000'000, 't') + " HTTP/1.1\r\nHost: a\r\n\r\n";
  const long idle = settled_rss_kib(pid);
  std::vector<int> fds;
  int answered = 0;
  for (int i = 0; i < connections; ++i) {
    fds.push_back(connect_agent());
    send_all(fds.back(), request);
    answered += status_of_answer(fds.back()) == 404 ? 1 : 0;
  }
  const long busy = settled_rss_kib(pid);
  std::printf(
      "%d idle connections after %d requests with a 1 MB target: RSS %ld -> %ld KiB: "
      "%.2f KiB each\n",
      connections, answered, idle, busy, static_cast<double>(busy - idle) / connections);
  for (const int fd : fds) ::close(fd);
  return 0;
}

// CPU time of all the agent's threads in nanoseconds, from the scheduler's own account:
// exact where the clock ticks of /proc/PID/stat would be too coarse for a second.
double agent_cpu_nanos(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return 0;
  double total = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = tasks + "/" + entry->d_name + "/schedstat";
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      unsigned long long ran = 0;
      if (std::fscanf(f, "%llu", &ran) == 1) total += static_cast<double>(ran);
      std::fclose(f);
    }
  }
  ::closedir(dir);
  return total;
}

// Requests one after another on one connection for `seconds` after half a second of
// warm-up; the agent's CPU and context switches per request.
struct PollerCost {
  double cpu_micros = 0;
  double switches = 0;
};

// A new connection that polls: requests one after another for `seconds` after half a
// second of warm-up; the agent's CPU and context switches per request.
PollerCost poll(int pid, double seconds) {
  const int fd = connect_agent();
  const std::string request = request_for("/");
  for (const auto warm = Clock::now() + std::chrono::milliseconds(500); Clock::now() < warm;) {
    if (exchange(fd, request) == 0) std::exit(1);
  }
  const double cpu_before = agent_cpu_nanos(pid);
  const long switches_before = context_switches(pid);
  long requests = 0;
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (; Clock::now() < end; ++requests) {
    if (exchange(fd, request) == 0) std::exit(1);
  }
  const double cpu = agent_cpu_nanos(pid) - cpu_before;
  const long switches = context_switches(pid) - switches_before;
  ::close(fd);
  return {cpu / 1000 / static_cast<double>(requests),
          static_cast<double>(switches) / static_cast<double>(requests)};
}

// A client polling alone, then one that comes while `idle` other connections are open,
// then one alone again; the cost alone is the mean of both, so that drift of the machine
// weighs on neither side. The idle connections make a request each when `asked_once`,
// else none.
int measure_poller(int pid, double seconds, int idle, bool asked_once) {
  const PollerCost first = poll(pid, seconds);
  std::vector<int> others;
  for (int i = 0; i < idle; ++i) {
    others.push_back(connect_agent());
    if (asked_once && !get_status(others.back())) return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const PollerCost with = poll(pid, seconds);
  for (const int other : others) ::close(other);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const PollerCost second = poll(pid, seconds);
  const double alone_cpu = (first.cpu_micros + second.cpu_micros) / 2;
  const double alone_switches = (first.switches + second.switches) / 2;
  std::printf(
      "lone poller: alone %.2f us CPU, %.2f context switches per request; with %d idle "
      "connections (%s) %.2f us CPU, %.2f context switches per request; ratio %.3f\n",
      alone_cpu, alone_switches, idle, asked_once ? "one request each" : "silent", with.cpu_micros,
      with.switches, with.cpu_micros / alone_cpu);
  return 0;
}

// A connection to the agent begun without waiting for it; -1 when none could be begun.
// Connections among `fds` that the agent has closed: an end of stream or a reset waits.
int closed_by_agent(const std::vector<int>& fds) {
  int closed = 0;
  char byte;
  for (const int fd : fds) {
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++closed;
  }
  return closed;
}

// A new client's GET / from connect to the whole answer: the milliseconds it took, or -1
// when no whole answer came within `limit`.
double timed_new_client(std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  const std::vector<int> one = open_connections(1, deadline);
  if (one.empty()) return -1;
  const int fd = one.front();
  const std::string request = request_for("/");
  std::string got;
  std::size_t sent = 0;
  double took = -1;
  while (took < 0) {
    const double left = std::chrono::duration<double, std::milli>(deadline - Clock::now()).count();
    pollfd ready{fd, static_cast<short>(sent < request.size() ? POLLOUT : POLLIN), 0};
    if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left) + 1) <= 0) break;
    if (sent < request.size()) {
      const ssize_t n =
          ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
      continue;
    }
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
    const auto end = got.find("\r\n\r\n");
    const auto length_at = got.find("Content-Length: ");
    if (end == std::string::npos || length_at == std::string::npos || length_at > end) continue;
    const std::size_t length = std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
    if (got.size() >= end + 4 + length && got.compare(0, 12, "HTTP/1.1 200") == 0)
      took = millis_since(start);
  }
  ::close(fd);
  return took;
}

// New clients one after another, each given `limit`: how many were answered, and the
// slowest of those answered.
std::string new_clients_answered(int clients, std::chrono::milliseconds limit) {
  int answered = 0;
  double slowest = 0;
  for (int i = 0; i < clients; ++i) {
    const double took = timed_new_client(limit);
    if (took < 0) continue;
    ++answered;
    slowest = std::max(slowest, took);
  }
  char text[160];
  if (answered == 0) {
    std::snprintf(text, sizeof text, "new clients answered 0 of %d within %lld ms", clients,
                  static_cast<long long>(limit.count()));
  } else {
    std::snprintf(text, sizeof text, "new clients answered %d of %d, slowest in %.1f ms", answered,
                  clients, slowest);
  }
  return text;
}

constexpr int kNewClients = 3;
constexpr auto kNewClientLimit = std::chrono::milliseconds(3000);

// Connections that send nothing and stay, then new clients, each timed from its connect
// to its whole answer.
int measure_silent(int connections) {
  raise_open_files();
  const std::vector<int> fds =
      open_connections(connections, Clock::now() + std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the agent takes them in
  const std::string answered = new_clients_answered(kNewClients, kNewClientLimit);
  std::printf("%d silent connections (%zu established, %d closed by the agent): %s\n", connections,
              fds.size(), closed_by_agent(fds), answered.c_str());
  for (const int fd : fds) ::close(fd);
  return 0;
}

// Sends `head` on every connection without waiting for any; stops when all of it is
// sent, when nothing more went out for three seconds, or after a minute. How many
// connections sent all of it.
std::size_t send_everywhere(const std::vector<int>& fds, const std::string& head) {
  std::vector<std::size_t> sent(fds.size(), 0);
  std::size_t whole = 0;
  auto last_progress = Clock::now();
  const auto give_up = last_progress + std::chrono::seconds(60);
  while (whole < fds.size() && Clock::now() < give_up &&
         Clock::now() - last_progress < std::chrono::seconds(3)) {
    bool progress = false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (sent[i] == head.size()) continue;
      const ssize_t n =
          ::send(fds[i], head.data() + sent[i], head.size() - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n <= 0) continue;
      sent[i] += static_cast<std::size_t>(n);
      whole += sent[i] == head.size() ? 1 : 0;
      progress = true;
    }
    if (progress) {
      last_progress = Clock::now();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return whole;
}

// Heads of `bytes` without their end on every connection, all held open at once; the
// agent's RSS before, while they are held and after they left, and whether a new
// client is answered meanwhile.
int measure_heads(int pid, int connections, std::size_t bytes) {
  raise_open_files();
  std::string head = "GET / HTTP/1.1\r\nHost: bench\r\nX-Filler: ";
  head.resize(bytes, 'f');
  const long start = settled_rss_kib(pid);
  const std::vector<int> fds =
      open_connections(connections, Clock::now() + std::chrono::seconds(10));
  const std::size_t whole = send_everywhere(fds, head);
  const long held = settled_rss_kib(pid);
  int refused = 0;
  for (const int fd : fds) refused += status_arrived(fd) == 431 ? 1 : 0;
  const std::string answered = new_clients_answered(kNewClients, kNewClientLimit);
  for (const int fd : fds) ::close(fd);
  const long after = settled_rss_kib(pid);
  std::printf(
      "%d stalled %zu B heads (%zu established, %zu sent whole, %d answered 431): RSS start %ld "
      "KiB, held %ld KiB, growth %.1f MiB, after they left %ld KiB, %.1f MiB over the start; "
      "%s\n",
      connections, bytes, fds.size(), whole, refused, start, held,
      static_cast<double>(held - start) / 1024, after, static_cast<double>(after - start) / 1024,
      answered.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "raw" && argc == 3) return measure_raw(std::atol(argv[2]));
  if (mode == "sizes" && argc == 2) return measure_sizes();
  if (mode == "latency" && (argc == 3 || argc == 4)) {
    return measure_latency(std::atoi(argv[2]), argc == 4 ? argv[3] : "/");
  }
  if (mode == "memory" && argc == 4) return measure_memory(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "idle" && argc == 4) return measure_idle(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "silent" && argc == 3) return measure_silent(std::atoi(argv[2]));
  if (mode == "poller" && (argc == 5 || (argc == 6 && std::strcmp(argv[5], "asked") == 0))) {
    return measure_poller(std::atoi(argv[2]), std::atof(argv[3]), std::atoi(argv[4]), argc == 6);
  }
  if (mode == "heads" && argc == 5) {
    return measure_heads(std::atoi(argv[2]), std::atoi(argv[3]),
                         static_cast<std::size_t>(std::atol(argv[4])));
  }
  if (argc == 4) {
    const int pid = std::atoi(argv[2]);
    const int connections = std::atoi(argv[3]);
    if (mode == "stalled") return measure_stalled(pid, connections);
    if (mode == "refused") return measure_refused(pid, connections);
    if (mode == "long-line") return measure_long_line(pid, connections);
  }
  std::fprintf(
      stderr,
      "usage: service_probe raw N | sizes | latency N [PATH] | memory PID CONNECTIONS "
      "| idle PID SECONDS | poller PID SECONDS IDLE_CONNECTIONS [asked] | silent CONNECTIONS | "
      "heads PID "
      "CONNECTIONS BYTES | stalled|refused|long-line PID CONNECTIONS\n");
  return 2;
}
