#pragma once
// Small tools shared by the fault and load tests: raw client sockets that
// stay open as long as a test wants, the server's thread count, the file
// descriptor limit and simulated devices from a config text.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/process.hpp"

namespace tavik::fault {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A blocking TCP connection to 127.0.0.1:port, or -1.
inline int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Everything the peer sends until it closes (or resets), or until the time
// runs out; `closed` says whether the peer ended the stream.
inline std::string read_until_close(int fd, double timeout_seconds, bool* closed = nullptr) {
  std::string out;
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
  if (closed) *closed = false;
  char buffer[16384];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return out;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return out;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Threads of a running process, from /proc.
inline int thread_count(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// Waits until the process is down to at most `threads` threads; the last count seen.
inline int wait_for_threads(pid_t pid, int threads, double timeout_seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout_seconds);
  int now = thread_count(pid);
  while (now > threads && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = thread_count(pid);
  }
  return now;
}

// Raises the soft descriptor limit (inherited by the server the test starts).
inline void raise_fd_limit(rlim_t want) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur >= want) return;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Simulated devices from a config text, recording what they receive.
class Devices {
 public:
  explicit Devices(const std::string& config) {
    testing::write_file(dir_.path() / "devices.json", config);
    process_ = testing::Process::start(
        {TAVIK_SIMULATOR_BIN, "--config", (dir_.path() / "devices.json").string(), "--record",
         (dir_.path() / "requests.jsonl").string()},
        dir_.path(), dir_.path() / "out.txt", dir_.path() / "err.txt");
    ready_ = testing::wait_for_text(dir_.path() / "out.txt", "ready", 20.0);
  }
  bool ready() const { return ready_; }
  std::string errors() const { return process_.stderr_text(); }
  std::string recorded() const {
    const auto file = dir_.path() / "requests.jsonl";
    return std::filesystem::exists(file) ? testing::read_file(file) : std::string();
  }

 private:
  testing::TempDir dir_;
  testing::Process process_;
  bool ready_ = false;
};

}  // namespace tavik::fault
