#pragma once
// Many threads writing lines at the same time, for the console tests of both systems: each
// system redirects its own standard output, and both check what arrived the same way.
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavik::testing {

using LineOf = std::function<std::string(int thread, int n)>;

// Every thread writes its lines through `write` at once; returns when all have finished.
inline void write_from_threads(int threads, int lines, const LineOf& line_of,
                               const std::function<void(const std::string&)>& write) {
  std::vector<std::jthread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([t, lines, &line_of, &write] {
      for (int n = 0; n < lines; ++n) write(line_of(t, n));
    });
}

// The lines the threads wrote, in no order.
inline std::multiset<std::string> lines_written(int threads, int lines, const LineOf& line_of) {
  std::multiset<std::string> all;
  for (int t = 0; t < threads; ++t)
    for (int n = 0; n < lines; ++n) all.insert(line_of(t, n));
  return all;
}

// The lines of bytes that end with a line feed, in no order.
inline std::multiset<std::string> lines_in(const std::string& bytes) {
  std::multiset<std::string> all;
  for (std::size_t start = 0; start < bytes.size();) {
    const std::size_t end = bytes.find('\n', start);
    all.insert(bytes.substr(start, end - start));
    start = end + 1;
  }
  return all;
}

}  // namespace tavik::testing
