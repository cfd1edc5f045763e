#include "server/failure_status.hpp"

namespace tavik {

int failure_status(FailureKind kind, Method method) {
  for (const FailureStatus& row : FAILURE_STATUSES) {
    if (row.kind == kind) return method == Method::get ? row.on_get : row.on_post;
  }
  return 500;
}

}  // namespace tavik
