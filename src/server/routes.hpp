#pragma once
// Route bodies of the local API. Each reads its request through the handler,
// then either sends one reply with send_json or throws before sending anything.
#include <optional>
#include <string>

#include "common/json.hpp"
#include "server/request_target.hpp"

namespace tavik {

class ControlCenterHandler;
class DeviceStore;
class MeetingStore;
class TemplateStore;

using RouteFn = void (*)(ControlCenterHandler&, const RequestTarget&);

struct Route {
  const char* path;
  RouteFn handle;
};

// Registry and status endpoints.
void route_health(ControlCenterHandler& handler, const RequestTarget& target);
void route_devices(ControlCenterHandler& handler, const RequestTarget& target);
// The body GET /api/devices answers: {"ok":true,"devices":[…]} from the store's kept text.
std::string device_list_reply(const DeviceStore& store);
void route_devices_status(ControlCenterHandler& handler, const RequestTarget& target);
void route_device_status(ControlCenterHandler& handler, const RequestTarget& target);
void route_add_device(ControlCenterHandler& handler, const RequestTarget& target);
void route_update_device(ControlCenterHandler& handler, const RequestTarget& target);
void route_remove_device(ControlCenterHandler& handler, const RequestTarget& target);

// Operation endpoints.
void route_discover(ControlCenterHandler& handler, const RequestTarget& target);
void route_control(ControlCenterHandler& handler, const RequestTarget& target);
void route_upload(ControlCenterHandler& handler, const RequestTarget& target);
void route_table_parse(ControlCenterHandler& handler, const RequestTarget& target);

// Meetings and shared templates. The *_answer functions take the parsed input
// and give the reply; the routes only read the request and send it.
struct JsonAnswer {
  std::string body;  // compact JSON, first key "ok"
  int status = 200;
};
JsonAnswer meetings_answer(MeetingStore& meetings);
JsonAnswer meeting_answer(MeetingStore& meetings, const std::optional<std::string>& id);
JsonAnswer meeting_save_answer(MeetingStore& meetings, const Json& body);
JsonAnswer meeting_remove_answer(MeetingStore& meetings, const Json& body);
JsonAnswer templates_answer(TemplateStore& templates);
JsonAnswer template_save_answer(TemplateStore& templates, const Json& body);
JsonAnswer template_remove_answer(TemplateStore& templates, const Json& body);
void route_meetings(ControlCenterHandler& handler, const RequestTarget& target);
void route_meeting(ControlCenterHandler& handler, const RequestTarget& target);
void route_save_meeting(ControlCenterHandler& handler, const RequestTarget& target);
void route_remove_meeting(ControlCenterHandler& handler, const RequestTarget& target);
void route_templates(ControlCenterHandler& handler, const RequestTarget& target);
void route_save_template(ControlCenterHandler& handler, const RequestTarget& target);
void route_remove_template(ControlCenterHandler& handler, const RequestTarget& target);

// Exact-path tables, first match wins; see route_table.cpp.
const Route* find_get_route(std::string_view path);
const Route* find_post_route(std::string_view path);

}  // namespace tavik
