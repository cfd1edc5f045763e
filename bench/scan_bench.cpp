// A discovery scan of one /24 in which no address gives a usable answer in
// time, timed against the ideal: ceil(H / workers) rounds of SCAN_TIMEOUT.
// bench/scan_bench.sh runs it inside a private network namespace, with a
// simulated device on every address that answers too late or never.
//
//   scan_bench [--subnet 127.0.5.0/24] [--label TEXT] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "common/constants.hpp"
#include "common/json.hpp"
#include "device/scan.hpp"
#include "device/subnet.hpp"
#include "registry/device_store.hpp"

namespace {

std::string g_subnet = "127.0.5.0/24";
std::string g_label = "devices";

struct Figures {
  std::size_t hosts = 0;
  std::size_t workers = 0;
  std::size_t found = 0;
  double ideal = 0;
  double best = 0;
  double mean = 0;
  int runs = 0;
} g_figures;

void BM_ScanSlowSubnet(benchmark::State& state) {
  using namespace tavik;
  const auto dir =
      std::filesystem::temp_directory_path() / ("scan_bench_" + std::to_string(::getpid()));
  DeviceStore store(dir / "devices.json");

  Figures f;
  f.hosts = scan_hosts(parse_scan_network(g_subnet)).size();
  f.workers = scan_worker_count(f.hosts);
  f.ideal = std::ceil(static_cast<double>(f.hosts) / static_cast<double>(f.workers)) * SCAN_TIMEOUT;
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const Json devices = scan_network(g_subnet, store);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.found = devices.size();
    total += seconds;
    f.best = f.runs == 0 ? seconds : std::min(f.best, seconds);
    ++f.runs;
  }
  f.mean = f.runs > 0 ? total / f.runs : 0;
  state.counters["hosts"] = static_cast<double>(f.hosts);
  state.counters["found"] = static_cast<double>(f.found);
  state.counters["ideal_s"] = f.ideal;
  state.counters["mean_s"] = f.mean;
  state.counters["ratio"] = f.ideal > 0 ? f.mean / f.ideal : 0;
  g_figures = f;
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_ScanSlowSubnet)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--subnet" && i + 1 < argc) {
      g_subnet = argv[++i];
    } else if (arg == "--label" && i + 1 < argc) {
      g_label = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const Figures& f = g_figures;
  if (f.runs > 0) {
    std::printf(
        "%s: scan of %s, %zu hosts, %zu workers, %zu found: ideal %.3f s, measured mean %.3f s "
        "(best %.3f s) over %d runs, ratio %.3f\n",
        g_label.c_str(), g_subnet.c_str(), f.hosts, f.workers, f.found, f.ideal, f.mean, f.best,
        f.runs, f.mean / f.ideal);
  }
  return 0;
}
