#pragma once
// What a failing call threw, as its message (and kind), for tests that
// compare the exact text a user would see, or check the failure's type and
// a telling part of its message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// The call must throw a Failure (the type, or one derived from it) whose
// message holds the fragment; any other outcome fails the test.
template <typename Failure>
void expect_failure(const std::function<void()>& action, const std::string& fragment) {
  try {
    action();
    ADD_FAILURE() << "no failure, expected " << fragment;
  } catch (const Failure& failure) {
    EXPECT_THAT(failure.what(), ::testing::HasSubstr(fragment));
  } catch (const std::exception& other) {
    ADD_FAILURE() << "wrong failure: " << other.what();
  }
}

}  // namespace tavik::testing
