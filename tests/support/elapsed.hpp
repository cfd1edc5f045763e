#pragma once
// Time taken so far, in seconds, for bounds that tests put on how long the
// server or a device call may take.
#include <chrono>

namespace tavik::testing {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace tavik::testing
