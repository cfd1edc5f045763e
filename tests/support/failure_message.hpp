#pragma once
// What a failing call threw, as its message (and kind), for tests that
// compare the exact text a user would see.
#include <exception>
#include <functional>
#include <string>

#include "common/failure.hpp"

namespace tavik::testing {

inline std::string failure_message(const std::function<void()>& action,
                                   FailureKind* kind = nullptr) {
  try {
    action();
  } catch (const std::exception& e) {
    if (kind) *kind = failure_kind_of(e);
    return e.what();
  }
  return "(no failure)";
}

}  // namespace tavik::testing
