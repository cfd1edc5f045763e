#include <iterator>
#include <string_view>

#include "common/failure.hpp"
#include "server/routes.hpp"
#include "server/static_files.hpp"

namespace tavik {

namespace {

// First match wins; the query plays no part.
constexpr Route kRoutes[] = {
    {Method::get, "/api/health", PathMatch::exact, route_health},
    {Method::get, "/api/devices", PathMatch::exact, route_devices},
    {Method::get, "/api/devices/status", PathMatch::exact, route_devices_status},
    {Method::get, "/api/device/status", PathMatch::exact, route_device_status},
    {Method::get, "/api/meetings", PathMatch::exact, route_meetings},
    {Method::get, "/api/meeting", PathMatch::exact, route_meeting},
    {Method::get, "/api/templates", PathMatch::exact, route_templates},
    {Method::get, "/api/access", PathMatch::exact, route_access},
    {Method::get, "/api/", PathMatch::prefix, route_not_found},
    {Method::get, "", PathMatch::prefix, serve_static},

    {Method::post, "/api/discover", PathMatch::exact, route_discover},
    {Method::post, "/api/device", PathMatch::exact, route_add_device},
    {Method::post, "/api/device/update", PathMatch::exact, route_update_device},
    {Method::post, "/api/device/remove", PathMatch::exact, route_remove_device},
    {Method::post, "/api/device/control", PathMatch::exact, route_control},
    {Method::post, "/api/device/upload", PathMatch::exact, route_upload},
    {Method::post, "/api/table/parse", PathMatch::exact, route_table_parse},
    {Method::post, "/api/meeting/save", PathMatch::exact, route_save_meeting},
    {Method::post, "/api/meeting/remove", PathMatch::exact, route_remove_meeting},
    {Method::post, "/api/template/save", PathMatch::exact, route_save_template},
    {Method::post, "/api/template/remove", PathMatch::exact, route_remove_template},
    {Method::post, "/api/access/renew", PathMatch::exact, route_renew_access_key},
    {Method::post, "", PathMatch::prefix, route_not_found},
};

bool matches(const Route& route, Method method, std::string_view path) {
  if (route.method != method) return false;
  return route.match == PathMatch::exact ? path == route.path : path.starts_with(route.path);
}

}  // namespace

const Route& find_route(Method method, std::string_view path) {
  for (const Route& route : kRoutes) {
    if (matches(route, method, path)) return route;
  }
  // Unreachable: each method ends with a row that takes every path.
  return kRoutes[std::size(kRoutes) - 1];
}

Reply route_not_found(Request&) {
  throw Failure(FailureKind::not_found, "接口不存在");
}

}  // namespace tavik
