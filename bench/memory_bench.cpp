// Start-up time of the server: from spawning the program to the moment its
// listening socket takes a connection, and to its first complete reply.
// bench/memory_bench.sh runs it inside a private network namespace with a copy
// of the server that has a web/ and a data/ folder beside it.
//
//   memory_bench --server PATH [--port P] [benchmark flags]
//
// Each iteration spawns a fresh server, polls a non-blocking connect on
// 127.0.0.1:P every 0.2 ms, then sends GET / and reads the reply to its end,
// and stops the server with SIGINT. Google Benchmark reports the mean, median
// and spread over repetitions; a summary line with the medians follows.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_server;
int g_port = 18766;
std::vector<double> g_listen_ms;
std::vector<double> g_reply_ms;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

sockaddr_in loopback() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(g_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A connected socket once the server listens; -1 while it does not yet.
int try_connect() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const sockaddr_in address = loopback();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// Sends GET / and reads until the server closes; true for a 200 reply.
bool fetch_index(int fd) {
  const std::string_view request = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  std::string reply;
  char buffer[16 * 1024];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply.starts_with("HTTP/1.0 200 ");
}

pid_t spawn_server() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string port = std::to_string(g_port);
  std::vector<std::string> args = {g_server, "--no-browser", "--host", "127.0.0.1", "--port", port};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, g_server.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + g_server);
  return pid;
}

void stop_server(pid_t pid) {
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void BM_StartToFirstReply(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = Clock::now();
    const pid_t pid = spawn_server();
    int fd = -1;
    double listen_ms = 0;
    while (fd < 0) {
      fd = try_connect();
      listen_ms = millis_since(start);
      if (fd < 0) {
        if (listen_ms > 10'000) {
          stop_server(pid);
          state.SkipWithError("the server did not listen within 10 s");
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    const bool ok = fetch_index(fd);
    const double reply_ms = millis_since(start);
    ::close(fd);
    stop_server(pid);
    if (!ok) {
      state.SkipWithError("GET / did not give 200");
      return;
    }
    state.SetIterationTime(reply_ms / 1000.0);
    state.counters["listen_ms"] = listen_ms;
    g_listen_ms.push_back(listen_ms);
    g_reply_ms.push_back(reply_ms);
  }
}

BENCHMARK(BM_StartToFirstReply)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--server" && i + 1 < argc) {
      g_server = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      g_port = std::stoi(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_server.empty()) {
    std::fprintf(stderr, "usage: memory_bench --server PATH [--port P] [benchmark flags]\n");
    return 2;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_reply_ms.empty()) {
    const auto [low, high] = std::minmax_element(g_reply_ms.begin(), g_reply_ms.end());
    std::printf(
        "start-up over %zu runs: listening after %.2f ms (median), first reply after %.2f ms "
        "(median; fastest %.2f, slowest %.2f)\n",
        g_reply_ms.size(), median(g_listen_ms), median(g_reply_ms), *low, *high);
  }
  return 0;
}
