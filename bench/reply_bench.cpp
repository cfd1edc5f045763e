// Where the time of GET /api/devices goes, in-process and without the HTTP
// exchange, for a registry of 250 records. The route sends the records' text
// the store keeps between changes (KeptList); the first read after a change
// encodes it once (EncodeAfterAChange). For comparison, the straightforward
// way: copying the records out of the store, encoding the reply as compact
// JSON, and freeing the copies.
//
//   reply_bench --registry DATA/devices.json [benchmark flags]
//
// bench/bench_fixture.sh writes such a registry. Each step is timed alone,
// then the three together as the route does them.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "registry/device_store.hpp"
#include "server/routes.hpp"

namespace {

std::string g_registry;
std::unique_ptr<tavik::DeviceStore> g_store;

tavik::Json reply_of(std::vector<tavik::Json>&& records) {
  tavik::Json devices = tavik::Json::array();
  for (tavik::Json& record : records) devices.push_back(std::move(record));
  tavik::Json reply = tavik::Json::object();
  reply["ok"] = true;
  reply["devices"] = std::move(devices);
  return reply;
}

void BM_CopyRecords(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<tavik::Json> records = g_store->all();
    benchmark::DoNotOptimize(records.data());
    state.PauseTiming();
    records.clear();
    state.ResumeTiming();
  }
}

void BM_EncodeReply(benchmark::State& state) {
  const tavik::Json reply = reply_of(g_store->all());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string body = tavik::json_bytes(reply);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_FreeReply(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto reply = std::make_unique<tavik::Json>(reply_of(g_store->all()));
    state.ResumeTiming();
    reply.reset();
  }
}

void BM_WholeReply(benchmark::State& state) {
  for (auto _ : state) {
    const std::string body = tavik::json_bytes(reply_of(g_store->all()));
    benchmark::DoNotOptimize(body.data());
  }
}

void BM_KeptList(benchmark::State& state) {
  for (auto _ : state) {
    const std::string body = tavik::device_list_reply(*g_store);
    benchmark::DoNotOptimize(body.data());
  }
}

void BM_EncodeAfterAChange(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<tavik::DeviceStore>(g_registry);
    state.ResumeTiming();
    benchmark::DoNotOptimize(store->all_encoded().get());
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_KeptList)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeAfterAChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyRecords)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeReply)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeReply)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--registry" && i + 1 < argc) {
      g_registry = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_registry.empty()) {
    std::fprintf(stderr, "usage: reply_bench --registry DATA/devices.json [benchmark flags]\n");
    return 2;
  }
  g_store = std::make_unique<tavik::DeviceStore>(g_registry);
  std::printf("registry: %zu records\n", g_store->all().size());
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
