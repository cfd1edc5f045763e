// Meetings and shared templates: the designer's saved work. Each route reads
// its input, hands it to a function that answers with the reply text and its
// status, and sends that.
#include <functional>

#include "app/settings.hpp"
#include "common/convert.hpp"
#include "common/failure.hpp"
#include "common/text.hpp"
#include "registry/document_file.hpp"
#include "registry/saved_work.hpp"
#include "server/handler.hpp"
#include "server/routes.hpp"

namespace tavik {

namespace {

// A remove request names one meeting or template and nothing more.
constexpr std::size_t kMaxNameBodyBytes = 64 * 1024;

int status_of(Refusal reason) {
  switch (reason) {
    case Refusal::not_found:
      return 404;
    case Refusal::conflict:
      return 409;
    case Refusal::too_large:
      return 413;
    case Refusal::invalid:
      break;
  }
  return 400;
}

// A refusal of the saved documents answers with its own status, on GET as on
// POST; every other failure goes on to the handler's usual mapping.
JsonAnswer answer_refusals(const std::function<JsonAnswer()>& work) {
  try {
    return work();
  } catch (const DocumentRefusal& refusal) {
    Json reply = Json::object();
    reply["ok"] = false;
    reply["error"] = refusal.what();
    return {json_bytes(reply), status_of(refusal.reason())};
  }
}

std::string ok_with(std::string_view members) {
  std::string text = R"({"ok":true)";
  if (!members.empty()) {
    text += ',';
    text += members;
  }
  text += '}';
  return text;
}

Json summary_json(const MeetingSummary& summary) {
  Json item = Json::object();
  item["id"] = summary.id;
  item["name"] = summary.name;
  item["date"] = summary.date;
  item["updated_at"] = summary.updated_at;
  item["row_count"] = summary.row_count;
  return item;
}

std::string required_id(const std::optional<std::string>& id) {
  if (!id || id->empty()) throw DocumentRefusal(Refusal::invalid, "缺少会议编号");
  return *id;
}

std::optional<std::string> id_in(const Json& body) {
  const Json* id = member(body, "id");
  if (!id) return std::nullopt;
  if (!id->is_string()) throw DocumentRefusal(Refusal::invalid, "会议编号无效");
  return id->get<std::string>();
}

// The body of a document route. Its declared length is compared with the
// document's own limit first, so that an oversized meeting is refused with a
// message about the meeting, before any of it is read.
Json document_body(ControlCenterHandler& handler, std::size_t limit, const char* too_large) {
  if (const std::string* declared = handler.header("Content-Length")) {
    const auto length = parse_integer_text(*declared);
    if (length && *length > static_cast<std::int64_t>(limit)) {
      throw DocumentRefusal(Refusal::too_large, std::string(too_large) + "：" +
                                                    size_text(static_cast<std::size_t>(*length)) +
                                                    "，最多 " + size_text(limit));
    }
  }
  const std::string text = handler.read_body(static_cast<std::int64_t>(limit));
  // Not the shared request parse: a meeting's roster alone may hold more
  // values than any other route's body ever needs.
  if (text.empty()) return Json::object();
  Json body = parse_document(text);
  if (!body.is_object()) throw InputFailure("请求必须是 JSON 对象");
  return body;
}

void send(ControlCenterHandler& handler, const JsonAnswer& answer) {
  handler.send_json_text(answer.body, answer.status);
}

}  // namespace

JsonAnswer meetings_answer(MeetingStore& meetings) {
  return answer_refusals([&] {
    const MeetingListing listing = meetings.list();
    Json reply = Json::object();
    reply["ok"] = true;
    reply["meetings"] = Json::array();
    for (const MeetingSummary& summary : listing.meetings) {
      reply["meetings"].push_back(summary_json(summary));
    }
    reply["damaged"] = listing.damaged;
    return JsonAnswer{json_bytes(reply)};
  });
}

JsonAnswer meeting_answer(MeetingStore& meetings, const std::optional<std::string>& id) {
  return answer_refusals([&] {
    const std::string text = meetings.get(required_id(id));
    std::string reply = R"({"ok":true,"meeting":)";
    reply.reserve(reply.size() + text.size() + 1);
    reply += text;
    reply += '}';
    return JsonAnswer{std::move(reply)};
  });
}

JsonAnswer meeting_save_answer(MeetingStore& meetings, const Json& body) {
  return answer_refusals([&] {
    const MeetingSummary saved = meetings.save(body);
    Json reply = Json::object();
    reply["ok"] = true;
    reply["id"] = saved.id;
    reply["created_at"] = saved.created_at;
    reply["updated_at"] = saved.updated_at;
    reply["revision"] = saved.revision;
    return JsonAnswer{json_bytes(reply)};
  });
}

JsonAnswer meeting_remove_answer(MeetingStore& meetings, const Json& body) {
  return answer_refusals([&] {
    meetings.remove(required_id(id_in(body)));
    return JsonAnswer{ok_with("")};
  });
}

JsonAnswer templates_answer(TemplateStore& templates) {
  return answer_refusals(
      [&] { return JsonAnswer{ok_with(R"("templates":)" + templates.all_encoded())}; });
}

JsonAnswer template_save_answer(TemplateStore& templates, const Json& body) {
  return answer_refusals([&] {
    const SavedTemplate saved = templates.save(body);
    Json reply = Json::object();
    reply["ok"] = true;
    reply["name"] = saved.name;
    reply["updated_at"] = saved.updated_at;
    reply["count"] = saved.count;
    return JsonAnswer{json_bytes(reply)};
  });
}

JsonAnswer template_remove_answer(TemplateStore& templates, const Json& body) {
  return answer_refusals([&] {
    templates.remove(body);
    return JsonAnswer{ok_with("")};
  });
}

void route_meetings(ControlCenterHandler& handler, const RequestTarget&) {
  send(handler, meetings_answer(handler.saved_work().meetings));
}

void route_meeting(ControlCenterHandler& handler, const RequestTarget& target) {
  send(handler, meeting_answer(handler.saved_work().meetings, target.query.first("id")));
}

void route_save_meeting(ControlCenterHandler& handler, const RequestTarget&) {
  send(handler, answer_refusals([&] {
         const Json body = document_body(handler, MAX_MEETING_BYTES, "会议内容过大");
         return meeting_save_answer(handler.saved_work().meetings, body);
       }));
}

void route_remove_meeting(ControlCenterHandler& handler, const RequestTarget&) {
  send(handler, answer_refusals([&] {
         const Json body = document_body(handler, kMaxNameBodyBytes, "请求内容过大");
         return meeting_remove_answer(handler.saved_work().meetings, body);
       }));
}

void route_templates(ControlCenterHandler& handler, const RequestTarget&) {
  send(handler, templates_answer(handler.saved_work().templates));
}

void route_save_template(ControlCenterHandler& handler, const RequestTarget&) {
  send(handler, answer_refusals([&] {
         const Json body = document_body(handler, MAX_TEMPLATE_BYTES, "模板过大");
         return template_save_answer(handler.saved_work().templates, body);
       }));
}

void route_remove_template(ControlCenterHandler& handler, const RequestTarget&) {
  send(handler, answer_refusals([&] {
         const Json body = document_body(handler, kMaxNameBodyBytes, "请求内容过大");
         return template_remove_answer(handler.saved_work().templates, body);
       }));
}

}  // namespace tavik
