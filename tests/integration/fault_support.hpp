#pragma once
// Small tools shared by the fault and load tests: the server's thread count
// and the file descriptor limit.
#include <sys/resource.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/elapsed.hpp"

namespace tavik::fault {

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
  using testing::Clock;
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

}  // namespace tavik::fault
