// Measurements around a running agent that wrk cannot take: the raw sampling cost on
// this host, latency on one keep-alive connection, resident memory idle and per idle
// connection, and wake-ups while idle. run_bench.sh drives it next to wrk.
//
//   service_probe raw <iterations>
//   service_probe latency <requests> [path]
//   service_probe memory <agent pid> <connections>
//   service_probe idle <agent pid> <seconds>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/statfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

int measure_raw(long iterations) {
  for (int i = 0; i < 1000; ++i) raw_sample();
  const auto start = Clock::now();
  for (long i = 0; i < iterations; ++i) raw_sample();
  const double ns =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / iterations;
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

// One GET and its whole answer (the body length from Content-Length).
bool get_path(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return false;
  std::string got;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    got.append(chunk, static_cast<std::size_t>(n));
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const auto length_at = got.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > end) return false;
    const std::size_t length = std::strtoul(got.c_str() + length_at + 16, nullptr, 10);
    if (got.size() >= end + 4 + length) return true;
  }
}

bool get_status(int fd) { return get_path(fd, "/"); }

int measure_latency(int requests, const std::string& path) {
  const int fd = connect_agent();
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(requests));
  for (int i = 0; i < requests; ++i) {
    const auto start = Clock::now();
    if (!get_path(fd, path)) return 1;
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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "raw" && argc == 3) return measure_raw(std::atol(argv[2]));
  if (mode == "latency" && (argc == 3 || argc == 4)) {
    return measure_latency(std::atoi(argv[2]), argc == 4 ? argv[3] : "/");
  }
  if (mode == "memory" && argc == 4) return measure_memory(std::atoi(argv[2]), std::atoi(argv[3]));
  if (mode == "idle" && argc == 4) return measure_idle(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: service_probe raw N | latency N [PATH] | memory PID CONNECTIONS | idle PID "
               "SECONDS\n");
  return 2;
}
