#pragma once
// The route table and the route bodies of the local API. A route takes the
// request and returns its one reply, or throws before it has decided on one;
// it reads the request body, if it needs one, through request.body.
#include <optional>
#include <string>
#include <string_view>

#include "registry/device_store.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"

namespace tavik {

using RouteFn = Reply (*)(Request&);

// exact: the whole path, with regard to case; prefix: every path that begins
// with it ("" matches all).
enum class PathMatch { exact, prefix };

struct Route {
  Method method;
  std::string_view path;
  PathMatch match;
  RouteFn run;
};

// The first row of the table that matches, in table order. Every path of
// either method finds one: the last rows of each method catch the rest.
const Route& find_route(Method method, std::string_view path);

// Registry and status endpoints.
Reply route_health(Request& request);
Reply route_devices(Request& request);
// The body GET /api/devices answers: {"ok":true,"devices":[…]} from the store's kept text.
std::string device_list_reply(const DeviceStore& store);
Reply route_devices_status(Request& request);
Reply route_device_status(Request& request);
Reply route_add_device(Request& request);
Reply route_update_device(Request& request);
Reply route_remove_device(Request& request);

// Operation endpoints.
Reply route_discover(Request& request);
Reply route_control(Request& request);
Reply route_upload(Request& request);
Reply route_table_parse(Request& request);

// Meetings and shared templates.
Reply route_meetings(Request& request);
Reply route_meeting(Request& request);
Reply route_save_meeting(Request& request);
Reply route_remove_meeting(Request& request);
Reply route_templates(Request& request);
Reply route_save_template(Request& request);
Reply route_remove_template(Request& request);

// The access key: what the front end shows in its QR code, and replacing it.
Reply route_access(Request& request);
Reply route_renew_access_key(Request& request);

// Any other API path: throws the not_found failure "接口不存在".
Reply route_not_found(Request& request);

}  // namespace tavik
