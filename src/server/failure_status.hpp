#pragma once
// How a failure that a route throws becomes the status of its error reply.
#include <exception>

#include "common/failure.hpp"

namespace tavik {

// The two methods the handler serves; every other one gets 501 before routing.
enum class Method { get, post };

struct FailureStatus {
  FailureKind kind;
  int on_get;
  int on_post;
};

// GET answers 500 for every kind because the GET routes promise exactly that to
// their callers (a device missing from the registry is 500 on the status route).
inline constexpr FailureStatus FAILURE_STATUSES[] = {
    {FailureKind::input, 500, 400},
    {FailureKind::device, 500, 502},
    {FailureKind::internal, 500, 500},
};

int failure_status(FailureKind kind, Method method);

// The status for any exception: ours carry their kind, all others are internal.
inline int failure_status(const std::exception& failure, Method method) {
  return failure_status(failure_kind_of(failure), method);
}

}  // namespace tavik
