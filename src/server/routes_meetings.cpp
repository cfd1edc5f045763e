// Meetings and shared templates: the designer's saved work. A refusal of the
// stores is a DocumentRefusal, whose kind gives its status on GET as on POST.

#include "app/settings.hpp"
#include "common/convert.hpp"
#include "common/failure.hpp"
#include "common/text.hpp"
#include "registry/document_file.hpp"
#include "registry/saved_work.hpp"
#include "server/request_head.hpp"
#include "server/routes.hpp"

namespace tavik {

namespace {

// A remove request names one meeting or template and nothing more.
constexpr std::size_t kMaxNameBodyBytes = 64 * 1024;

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
  if (!id || id->empty()) throw DocumentRefusal(FailureKind::invalid, "缺少会议编号");
  return *id;
}

std::optional<std::string> id_in(const Json& body) {
  const Json* id = member(body, "id");
  if (!id) return std::nullopt;
  if (!id->is_string()) throw DocumentRefusal(FailureKind::invalid, "会议编号无效");
  return id->get<std::string>();
}

// The body of a document route. Its declared length is compared with the
// document's own limit first, so that an oversized meeting is refused with a
// message about the meeting, before any of it is read.
Json document_body(Request& request, std::size_t limit, const char* too_large) {
  if (const auto length = request.body.declared_length()) {
    if (*length > static_cast<std::int64_t>(limit)) {
      throw DocumentRefusal(FailureKind::too_large,
                            std::string(too_large) + "：" +
                                size_text(static_cast<std::size_t>(*length)) + "，最多 " +
                                size_text(limit));
    }
  }
  const std::string text = request.body.read_body(static_cast<std::int64_t>(limit));
  // Not the shared request parse: a meeting's roster alone may hold more
  // values than any other route's body ever needs.
  if (text.empty()) return Json::object();
  Json body = parse_document(text);
  if (!body.is_object()) throw InputFailure("请求必须是 JSON 对象");
  return body;
}

}  // namespace

Reply route_meetings(Request& request) {
  const MeetingListing listing = request.saved().meetings.list();
  Json reply = Json::object();
  reply["ok"] = true;
  reply["meetings"] = Json::array();
  for (const MeetingSummary& summary : listing.meetings) {
    reply["meetings"].push_back(summary_json(summary));
  }
  reply["damaged"] = listing.damaged;
  return json_reply(reply);
}

Reply route_meeting(Request& request) {
  const std::string text =
      request.saved().meetings.get(required_id(request.target.query.first("id")));
  std::string reply = R"({"ok":true,"meeting":)";
  reply.reserve(reply.size() + text.size() + 1);
  reply += text;
  reply += '}';
  return json_text_reply(std::move(reply));
}

Reply route_save_meeting(Request& request) {
  const Json body = document_body(request, MAX_MEETING_BYTES, "会议内容过大");
  const MeetingSummary saved = request.saved().meetings.save(body);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["id"] = saved.id;
  reply["created_at"] = saved.created_at;
  reply["updated_at"] = saved.updated_at;
  reply["revision"] = saved.revision;
  return json_reply(reply);
}

Reply route_remove_meeting(Request& request) {
  const Json body = document_body(request, kMaxNameBodyBytes, "请求内容过大");
  request.saved().meetings.remove(required_id(id_in(body)));
  return json_text_reply(ok_with(""));
}

Reply route_templates(Request& request) {
  return json_text_reply(ok_with(R"("templates":)" + request.saved().templates.all_encoded()));
}

Reply route_save_template(Request& request) {
  const Json body = document_body(request, MAX_TEMPLATE_BYTES, "模板过大");
  const SavedTemplate saved = request.saved().templates.save(body);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["name"] = saved.name;
  reply["updated_at"] = saved.updated_at;
  reply["count"] = saved.count;
  return json_reply(reply);
}

Reply route_remove_template(Request& request) {
  const Json body = document_body(request, kMaxNameBodyBytes, "请求内容过大");
  request.saved().templates.remove(body);
  return json_text_reply(ok_with(""));
}

}  // namespace tavik
