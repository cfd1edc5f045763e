#include "device/control.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/failure.hpp"
#include "common/text.hpp"
#include "device/control_actions.hpp"
#include "device/http_client.hpp"

namespace tavik {

namespace {

// A device is given this long for a control action, longer than DEVICE_TIMEOUT
// because some actions (clearing images, redrawing) keep it busy.
constexpr double kControlTimeout = 12.0;

std::int64_t clamped(std::int64_t value, std::int64_t lo, std::int64_t hi) {
  return std::clamp(value, lo, hi);
}

// Integer of a member, `fallback` when it is absent or null.
std::int64_t integer_member(const Json& body, std::string_view key, std::int64_t fallback) {
  const Json* v = member(body, key);
  return v ? integer_of(*v) : fallback;
}

}  // namespace

Json resolve_device(const Json& body, const DeviceStore& store) {
  const Json* chosen = first_set(body, {"device_id", "id", "ip"});
  const std::string key = chosen ? trim(text_of(*chosen)) : std::string();
  if (auto record = store.get(key)) return *record;

  const Json* ip = member(body, "ip");
  if (ip && truth_of(*ip)) {
    Json target = Json::object();
    target["device_id"] = key.empty() ? *ip : Json(key);
    target["ip"] = text_of(*ip);
    return target;
  }
  throw InputFailure("找不到设备，请先扫描或添加 IP");
}

ControlRequest control_request(const Json& body) {
  const std::string action = to_lower(trim(text_of_member(body, "action")));
  ControlRequest request;
  request.action = action;
  request.method = "POST";
  Json& query = request.query;
  query = Json::object();

  if (action == "brightness") {
    request.path = "/api/brightness";
    query["value"] = clamped(integer_member(body, "value", 120), 1, 255);
  } else if (action == "sync_time") {
    request.method = "GET";
    request.path = "/api/time";
    const Json* epoch = member(body, "epoch");
    query["epoch"] = epoch && truth_of(*epoch) ? integer_of(*epoch) : unix_seconds();
  } else if (action == "home" || action == "refresh") {
    request.path = "/api/display";
    query["mode"] = action;
  } else if (action == "slot") {
    request.path = "/api/display";
    query["mode"] = "image";
    query["slot"] = clamped(integer_member(body, "slot", 1), 1, 99);
  } else if (action == "delete_slot") {
    request.path = "/api/delete_image";
    query["slot"] = clamped(integer_member(body, "slot", 1), 1, 99);
  } else if (action == "clear_images") {
    request.path = "/api/clear_images";
  } else if (action == "power") {
    request.path = "/api/power";
    const Json* mode = member(body, "mode");
    query["mode"] = mode ? text_of(*mode) : std::string("auto");
  } else if (action == "lan_mode") {
    request.path = "/api/lan_mode";
    const Json* enabled = member(body, "enabled");
    query["enabled"] = enabled && truth_of(*enabled) ? 1 : 0;
  } else if (action == "find") {
    request.path = "/api/find";
  } else {
    throw InputFailure("不支持的操作：" + action);
  }
  return request;
}

Json decode_control_response(const std::string& text, std::string_view media_type) {
  const std::string stripped = trim(text);
  if (media_type == "application/json" || stripped.starts_with('{')) {
    try {
      return parse_json_text(text, {.allow_nonfinite = true});
    } catch (const InputFailure&) {
      // Announced or shaped like JSON but not JSON: the text is passed on as it is.
    }
  }
  return Json(text);
}

Json control_device(const Json& target, const Json& body) {
  const Json* ip_value = member(target, "ip");
  if (!ip_value) throw InternalFailure("目标设备缺少 IP 地址，无法发送控制操作");
  const std::string ip = text_of(*ip_value);

  const ControlRequest request = control_request(body);

  HttpRequestOptions options;
  options.method = request.method;
  options.query = &request.query;
  options.timeout = kControlTimeout;
  const HttpReply reply = http_request(ip, request.path, options);

  const std::string text = utf8_replace_invalid(reply.body);
  if (reply.status < 200 || reply.status > 299) {
    throw DeviceFailure("设备返回 HTTP " + std::to_string(reply.status) + ": " + text);
  }

  Json result = Json::object();
  result["ok"] = true;
  result["action"] = request.action;
  result["response"] = decode_control_response(text, reply.media_type);
  return result;
}

}  // namespace tavik
