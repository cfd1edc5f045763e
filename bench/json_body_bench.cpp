// CPU time of reading JSON request bodies of hostile shapes, up to the 20 MiB
// body limit: an object of many members must cost time linear in its size.
#include <benchmark/benchmark.h>

#include <string>

#include "app/settings.hpp"
#include "common/json.hpp"
#include "server/request.hpp"

namespace {

// {"k0":0,"k1":1,...} with `members` members (and the route's own "ip").
std::string many_members(std::size_t members) {
  std::string body = "{\"ip\":\"10.0.0.1\"";
  for (std::size_t i = 0; i < members; ++i)
    body += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  return body + "}";
}

// An object of as many members as fit the body limit.
std::string members_up_to_limit() {
  std::string body = "{\"ip\":\"10.0.0.1\"";
  for (std::size_t i = 0; body.size() < tavik::MAX_REQUEST_BYTES - 32; ++i)
    body += ",\"" + std::to_string(i) + "\":0";
  return body + "}";
}

// Many objects of a thousand members each, up to the body limit.
std::string many_large_objects() {
  std::string body = "{\"ip\":\"10.0.0.1\",\"l\":[";
  std::string object = "{";
  for (int i = 0; i < 1000; ++i) object += (i ? ",\"" : "\"") + std::to_string(i) + "\":0";
  object += "}";
  for (bool first = true; body.size() + object.size() < tavik::MAX_REQUEST_BYTES - 8; first = false)
    body += (first ? "" : ",") + object;
  return body + "]}";
}

// Empty objects in one array, up to the body limit.
std::string many_empty_objects() {
  std::string body = "{\"ip\":\"10.0.0.1\",\"l\":[{}";
  while (body.size() < tavik::MAX_REQUEST_BYTES - 8) body += ",{}";
  return body + "]}";
}

void parse(benchmark::State& state, const std::string& body) {
  for (auto _ : state) benchmark::DoNotOptimize(tavik::parse_json_request_body(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

void BM_200000Members(benchmark::State& state) {
  static const std::string body = many_members(200000);
  parse(state, body);
}
void BM_MembersUpToTheLimit(benchmark::State& state) {
  static const std::string body = members_up_to_limit();
  parse(state, body);
}
void BM_ObjectsOfAThousandMembers(benchmark::State& state) {
  static const std::string body = many_large_objects();
  parse(state, body);
}
void BM_EmptyObjectsUpToTheLimit(benchmark::State& state) {
  static const std::string body = many_empty_objects();
  parse(state, body);
}

BENCHMARK(BM_200000Members)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MembersUpToTheLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ObjectsOfAThousandMembers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmptyObjectsUpToTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
