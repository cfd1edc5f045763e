#include "server/handler.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/console.hpp"
#include "app/request_log.hpp"
#include "common/failure.hpp"
#include "server/access_control.hpp"
#include "server/connection.hpp"
#include "server/failure_status.hpp"
#include "server/host_check.hpp"
#include "server/origin.hpp"
#include "server/request_head.hpp"
#include "server/routes.hpp"

namespace tavik {

namespace {

// A guard looks at a request before any route runs and before its body is
// read, and either lets it pass (nullopt), answers it itself, or throws the
// failure that answers it; the lingering close then drains the unread body.
using Guard = std::optional<Reply> (*)(const Request&, Method);

// Every request, static files included: a page of a foreign site whose name
// resolves to this computer must read nothing and change nothing here.
std::optional<Reply> foreign_host_guard(const Request& request, Method) {
  const auto refusal = foreign_host_refusal(request.head);
  if (!refusal) return std::nullopt;
  if (request.target.path.starts_with("/api/")) {
    throw Failure(FailureKind::foreign_host, refusal->message);
  }
  throw PageFailure(FailureKind::foreign_host, refusal->page);
}

// Every request of another computer, static files included: without the key
// nothing is read or changed, and the refusal is the same whatever the path.
std::optional<Reply> access_key_guard(const Request& request, Method) {
  return access_gate(request);
}

std::optional<Reply> cross_site_guard(const Request& request, Method method) {
  if (method != Method::post) return std::nullopt;
  if (const auto refusal = cross_site_refusal(request.head)) {
    throw Failure(FailureKind::forbidden, *refusal);
  }
  return std::nullopt;
}

// In this order: a foreign Host is answered first, then a missing key, so
// that a client without the key learns nothing more about the request.
constexpr Guard kGuards[] = {foreign_host_guard, access_key_guard, cross_site_guard};

}  // namespace

ControlCenterHandler::ControlCenterHandler(Connection& connection, DeviceStore& store,
                                           const std::filesystem::path& web_root,
                                           SavedWork* saved_work)
    : connection_(connection), store_(store), web_root_(web_root), saved_work_(saved_work) {}

void ControlCenterHandler::log_message(std::string_view message) {
  log_request(connection_.client_ip(), message);
}

namespace {

// A method that is served nowhere answers 501 as it always has; only a
// client that may not be served at all hears 421 or 401 first.
Reply unserved_method_reply(Request& request) {
  try {
    if (!check_access(request).allowed) {
      foreign_host_guard(request, Method::get);
      access_key_guard(request, Method::get);
    }
  } catch (const std::exception& e) {
    return failure_reply(e);
  }
  return failure_reply(
      PageFailure(FailureKind::method_not_implemented, "服务器不支持该请求方法。"));
}

}  // namespace

void ControlCenterHandler::handle() {
  bool linger = false;
  try {
    const HeadResult read = connection_.read_head();
    if (read.state == HeadState::refused) {
      write(read.head.request_line, failure_reply(PageFailure(read.refusal, read.explanation)));
      linger = true;
    } else if (read.state == HeadState::complete) {
      const RequestHead& head = read.head;
      RequestBody body(connection_, head);
      Request request{head,
                      split_request_target(head.target),
                      body,
                      store_,
                      web_root_,
                      saved_work_,
                      connection_.client_ip()};
      if (head.method == "GET") {
        write(head.request_line, do_GET(request));
      } else if (head.method == "POST") {
        write(head.request_line, do_POST(request));
      } else {
        write(head.request_line, unserved_method_reply(request));
      }
      linger = body.left_unread();
    }
  } catch (const std::exception& e) {
    // A reply that failed part-way cannot be followed by another: the client
    // has read a head already, or has gone away.
    error_line("连接 " + connection_.client_ip() + ":" + std::to_string(connection_.client_port()) +
               " 的回复未能送出：" + e.what());
    linger = false;
  } catch (...) {
    error_line("连接 " + connection_.client_ip() + ":" + std::to_string(connection_.client_port()) +
               " 的回复未能送出");
    linger = false;
  }
  connection_.close(linger);
}

Reply ControlCenterHandler::respond(Request& request, Method method) {
  try {
    for (const Guard guard : kGuards) {
      if (auto answer = guard(request, method)) return std::move(*answer);
    }
    return find_route(method, request.target.path).run(request);
  } catch (const std::exception& e) {
    return failure_reply(e, method);
  } catch (...) {
    return failure_reply(InternalFailure("未知错误"), method);
  }
}

void ControlCenterHandler::write(std::string_view request_line, const Reply& reply) {
  if (reply.page_note) {
    log_message("错误 " + std::to_string(reply.status) + "：" + *reply.page_note);
  }
  // The key of a first visit is a password: it never reaches the log.
  log_message(reply_log_message(request_line_for_log(request_line), reply.status));
  connection_.write_reply(reply_head(reply), reply.body, &reply.file.file(), reply.file.size());
}

}  // namespace tavik
