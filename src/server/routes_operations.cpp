// The operation endpoints: discovery scan, control action, image upload.
#include <string>

#include "app/host_addresses.hpp"
#include "common/constants.hpp"
#include "common/convert.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "device/control.hpp"
#include "device/scan.hpp"
#include "device/upload.hpp"
#include "server/routes.hpp"

namespace tavik {

Reply route_discover(Request& request) {
  const Json body = request.body.parse_json_body();
  const Json* given = member(body, "subnet");
  // The host's own subnet is looked up only when the request names none.
  const std::string subnet = given && truth_of(*given) ? text_of(*given) : default_subnet();

  Json reply = Json::object();
  reply["ok"] = true;
  reply["subnet"] = subnet;  // echoed as given, host bits and all
  reply["devices"] = scan_network(subnet, request.store);
  reply["count"] = reply["devices"].size();
  return json_reply(reply);
}

Reply route_control(Request& request) {
  const Json body = request.body.parse_json_body();
  const Json target = resolve_device(body, request.store);
  return json_reply(control_device(target, body));
}

Reply route_upload(Request& request) {
  const QueryMap& query = request.target.query;

  // Everything the query decides is checked before the image is read, so a
  // wrong target or slot costs the client no upload.
  const std::string key = query.first_of({"device_id", "id", "ip"}).value_or("");
  const auto record = request.store.get(key);
  if (!record) throw InputFailure("找不到上传目标设备");

  const std::string save_text = to_lower(query.first("save").value_or("1"));
  const bool save = !(save_text == "0" || save_text == "false" || save_text == "no");

  const std::int64_t slot = integer_of(Json(query.first("slot").value_or("1")));

  const std::string jpeg = request.body.read_body(MAX_IMAGE_BYTES);
  return json_reply(upload_jpeg(text_of_member(*record, "ip"), jpeg, save, slot));
}

}  // namespace tavik
