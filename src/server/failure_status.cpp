#include "server/failure_status.hpp"

namespace tavik {

int failure_status(FailureKind kind, Method method) {
  for (const FailureStatus& row : FAILURE_STATUSES) {
    if (row.kind == kind) return method == Method::get ? row.on_get : row.on_post;
  }
  return 500;
}

Reply failure_reply(const std::exception& failure, Method method) {
  const int status = failure_status(failure, method);
  if (dynamic_cast<const PageFailure*>(&failure) != nullptr) {
    return error_page_reply(status, failure.what());
  }
  return error_json_reply(failure, status);
}

Reply failure_reply(const std::exception& failure) {
  return failure_reply(failure, Method::post);
}

}  // namespace tavik
