#pragma once
// Every failure the server answers becomes its status here, in one table, and
// its reply in one function: the JSON error reply, or the plain HTML page for
// what is not an API call.
#include <exception>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"

namespace tavik {

struct FailureStatus {
  FailureKind kind;
  int on_get;
  int on_post;
};

// GET answers 500 for the failures of operations because the GET routes promise
// exactly that to their callers (a device missing from the registry is 500 on
// the status route); every other kind answers alike for both methods.
inline constexpr FailureStatus FAILURE_STATUSES[] = {
    {FailureKind::input, 500, 400},
    {FailureKind::device, 500, 502},
    {FailureKind::internal, 500, 500},
    {FailureKind::invalid, 400, 400},
    {FailureKind::not_found, 404, 404},
    {FailureKind::conflict, 409, 409},
    {FailureKind::too_large, 413, 413},
    {FailureKind::forbidden, 403, 403},
    {FailureKind::unauthorized, 401, 401},
    {FailureKind::foreign_host, 421, 421},
    {FailureKind::malformed_request, 400, 400},
    {FailureKind::request_line_too_long, 414, 414},
    {FailureKind::header_too_large, 431, 431},
    {FailureKind::version_not_supported, 505, 505},
    {FailureKind::method_not_implemented, 501, 501},
};

int failure_status(FailureKind kind, Method method);

// The status for any exception: ours carry their kind, all others are internal.
inline int failure_status(const std::exception& failure, Method method) {
  return failure_status(failure_kind_of(failure), method);
}

// A failure answered with the plain HTML error page instead of the JSON error
// reply: static files, and requests that never reach a route. Its message is
// the page's one sentence.
class PageFailure : public Failure {
 public:
  PageFailure(FailureKind kind, const std::string& sentence) : Failure(kind, sentence) {}
};

// The reply to a failure: the plain page for a PageFailure, the JSON error
// reply {"ok":false,"error":…} for everything else.
Reply failure_reply(const std::exception& failure, Method method);
// The same before a request has a method that is served (a refused head, an
// unknown method): the kinds that occur then answer alike for both methods.
Reply failure_reply(const std::exception& failure);

}  // namespace tavik
