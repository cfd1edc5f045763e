#include <iterator>
#include <string_view>

#include "server/routes.hpp"

namespace tavik {

namespace {

constexpr Route kGetRoutes[] = {
    {"/api/health", route_health},
    {"/api/devices", route_devices},
    {"/api/devices/status", route_devices_status},
    {"/api/device/status", route_device_status},
    {"/api/meetings", route_meetings},
    {"/api/meeting", route_meeting},
    {"/api/templates", route_templates},
};

constexpr Route kPostRoutes[] = {
    {"/api/discover", route_discover},
    {"/api/device", route_add_device},
    {"/api/device/update", route_update_device},
    {"/api/device/remove", route_remove_device},
    {"/api/device/control", route_control},
    {"/api/device/upload", route_upload},
    {"/api/table/parse", route_table_parse},
    {"/api/meeting/save", route_save_meeting},
    {"/api/meeting/remove", route_remove_meeting},
    {"/api/template/save", route_save_template},
    {"/api/template/remove", route_remove_template},
};

template <std::size_t N>
const Route* find_route(const Route (&table)[N], std::string_view path) {
  for (const Route& route : table) {
    if (path == route.path) return &route;
  }
  return nullptr;
}

}  // namespace

const Route* find_get_route(std::string_view path) {
  return find_route(kGetRoutes, path);
}
const Route* find_post_route(std::string_view path) {
  return find_route(kPostRoutes, path);
}

}  // namespace tavik
