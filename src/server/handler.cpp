#include "server/handler.hpp"

#include <optional>
#include <string>

#include "app/console.hpp"
#include "common/failure.hpp"
#include "server/connection.hpp"
#include "server/host_check.hpp"
#include "server/origin.hpp"
#include "server/request_head.hpp"
#include "server/routes.hpp"

namespace tavik {

namespace {

// A guard looks at a request before any route runs and before its body is
// read, and either lets it pass or answers it; the lingering close then
// drains the unread body.
using Guard = std::optional<Reply> (*)(const Request&, Method);

// Every request, static files included: a page of a foreign site whose name
// resolves to this computer must read nothing and change nothing here.
std::optional<Reply> foreign_host_guard(const Request& request, Method) {
  const auto refusal = foreign_host_refusal(request.head);
  if (!refusal) return std::nullopt;
  if (request.target.path.starts_with("/api/")) {
    return error_json_reply(InputFailure(refusal->message), 421);
  }
  return error_page_reply(421, refusal->page);
}

std::optional<Reply> cross_site_guard(const Request& request, Method method) {
  if (method != Method::post) return std::nullopt;
  if (const auto refusal = cross_site_refusal(request.head)) {
    return error_json_reply(InputFailure(*refusal), 403);
  }
  return std::nullopt;
}

constexpr Guard kGuards[] = {foreign_host_guard, cross_site_guard};

}  // namespace

ControlCenterHandler::ControlCenterHandler(Connection& connection, DeviceStore& store,
                                           const std::filesystem::path& web_root,
                                           SavedWork* saved_work)
    : connection_(connection), store_(store), web_root_(web_root), saved_work_(saved_work) {}

void ControlCenterHandler::log_message(std::string_view message) {
  log_request(connection_.client_ip(), message);
}

void ControlCenterHandler::handle() {
  bool linger = false;
  try {
    const HeadResult read = connection_.read_head();
    if (read.state == HeadState::refused) {
      write(read.head.request_line, error_page_reply(read.status, read.explanation));
      linger = true;
    } else if (read.state == HeadState::complete) {
      const RequestHead& head = read.head;
      RequestBody body(connection_, head);
      Request request{head,       split_request_target(head.target), body, store_, web_root_,
                      saved_work_};
      if (head.method == "GET") {
        deliver(head.request_line, do_GET(request), Method::get);
      } else if (head.method == "POST") {
        deliver(head.request_line, do_POST(request), Method::post);
      } else {
        write(head.request_line, error_page_reply(501, "服务器不支持该请求方法。"));
      }
      linger = body.left_unread();
    }
  } catch (const std::exception& e) {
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
      if (auto refusal = guard(request, method)) return std::move(*refusal);
    }
    return find_route(method, request.target.path).run(request);
  } catch (const std::exception& e) {
    return error_json_reply(e, failure_status(e, method));
  } catch (...) {
    return error_json_reply(InternalFailure("未知错误"), 500);
  }
}

void ControlCenterHandler::deliver(std::string_view request_line, const Reply& reply,
                                   Method method) {
  try {
    write(request_line, reply);
  } catch (const std::exception& e) {
    // The client has gone away: the failure is answered like any other, and
    // when that write fails as well, the connection ends with a diagnostic.
    write(request_line, error_json_reply(e, failure_status(e, method)));
  }
}

void ControlCenterHandler::write(std::string_view request_line, const Reply& reply) {
  if (reply.page_note) {
    log_message("错误 " + std::to_string(reply.status) + "：" + *reply.page_note);
  }
  log_message(reply_log_message(request_line, reply.status));
  connection_.write_reply(reply_head(reply), reply.body, reply.file.fd(), reply.file.size());
}

}  // namespace tavik
