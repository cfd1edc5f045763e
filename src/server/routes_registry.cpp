// The registry and status endpoints: health, the stored list, live statuses,
// and adding, editing and removing records.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/host_addresses.hpp"
#include "common/clock.hpp"
#include "common/completion_pool.hpp"
#include "common/constants.hpp"
#include "common/convert.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "device/probe.hpp"
#include "server/routes.hpp"

namespace tavik {

namespace {

// Upper limit on the status checks that run side by side, however many records are stored.
constexpr std::size_t kMaxStatusWorkers = 16;
// Sort position for a status whose ID is not in the snapshot; it lands behind the known ones as
// long as their indexes are smaller than this.
constexpr std::size_t kUnknownPosition = 99999;

Json ok_reply() {
  Json reply = Json::object();
  reply["ok"] = true;
  return reply;
}

// Takes the vector as an rvalue because it moves each element out; the caller must not use the
// items afterwards.
Json array_of(std::vector<Json>&& items) {
  Json array = Json::array();
  for (Json& item : items) array.push_back(std::move(item));
  return array;
}

// Key of the position map; a missing or null device_id is its own key,
// distinct from every text.
std::optional<std::string> position_key(const Json& record) {
  const Json* id = member(record, "device_id");
  if (!id) return std::nullopt;
  return text_of(*id);
}

}  // namespace

Reply route_health(Request& request) {
  const std::vector<std::string> addresses = local_ipv4_addresses();
  const std::string subnet = default_subnet();
  const std::size_t device_count = request.store.all().size();

  Json reply = ok_reply();
  reply["name"] = std::string(APP_NAME);
  reply["version"] = std::string(APP_VERSION);
  reply["addresses"] = addresses;
  reply["subnet"] = subnet;
  reply["device_count"] = device_count;
  reply["data_local_only"] = true;
  return json_reply(reply);
}

// Joins the store's encoded text into the reply without parsing it, so that text must already be a
// complete JSON value.
std::string device_list_reply(const DeviceStore& store) {
  // Holding the shared pointer keeps this text alive until it has been copied below.
  const std::shared_ptr<const std::string> devices = store.all_encoded();
  std::string reply = R"({"ok":true,"devices":)";
  reply.reserve(reply.size() + devices->size() + 1);
  reply += *devices;
  reply += '}';
  return reply;
}

Reply route_devices(Request& request) {
  return json_text_reply(device_list_reply(request.store));
}

// Checks the records of one snapshot in parallel, gathers the statuses as they finish, then sorts
// them back into the order of the snapshot.
Reply route_devices_status(Request& request) {
  const std::vector<Json> snapshot = request.store.all();
  // One worker per record within the limits: 3 records get 3 workers, 40 get 16, and an empty
  // registry still asks for 1.
  const std::size_t workers =
      std::min(kMaxStatusWorkers, std::max<std::size_t>(1, snapshot.size()));

  std::vector<std::function<Json()>> tasks;
  tasks.reserve(snapshot.size());
  // Each task holds a reference into snapshot, not a copy, so snapshot must stay unchanged until
  // all tasks have run.
  for (const Json& record : snapshot) {
    tasks.emplace_back([&record] { return merged_device_status(record); });
  }
  std::vector<Json> results;
  results.reserve(snapshot.size());
  // The callback appends without a lock and so relies on being called for one status at a time.
  run_in_completion_order<Json>(workers, std::move(tasks), [&results](Json&& status) {
    results.push_back(std::move(status));
  });

  // Where records share an ID, the last of them gives the position.
  std::map<std::optional<std::string>, std::size_t> positions;
  // Later indexes overwrite earlier ones: IDs A, B, A give A position 2 and B position 1, so both
  // A statuses come after B.
  for (std::size_t i = 0; i < snapshot.size(); ++i) positions[position_key(snapshot[i])] = i;
  auto position_of = [&positions](const Json& status) {
    auto it = positions.find(position_key(status));
    return it == positions.end() ? kUnknownPosition : it->second;
  };
  // Statuses with equal positions keep the order in which they finished, since the sort is stable.
  std::stable_sort(results.begin(), results.end(),
                   [&](const Json& a, const Json& b) { return position_of(a) < position_of(b); });

  Json reply = ok_reply();
  reply["devices"] = array_of(std::move(results));
  // Read after the last check has ended, so it marks the end of the round and not its start.
  reply["checked_at"] = timestamp_text();
  return json_reply(reply);
}

Reply route_device_status(Request& request) {
  const std::string key = request.target.query.first_of({"id", "device_id", "ip"}).value_or("");
  const std::optional<Json> record = request.store.get(key);
  if (!record) throw InputFailure("设备不存在");

  Json reply = ok_reply();
  reply["device"] = merged_device_status(*record);
  return json_reply(reply);
}

// Probes the address before touching the store, so a device that does not answer leaves the
// registry as it was.
Reply route_add_device(Request& request) {
  const Json body = request.body.parse_json_body();
  const std::string ip = trim(text_of_member(body, "ip"));
  const Json live = probe_device(ip, DEVICE_TIMEOUT, true);

  const Json* online = member(live, "online");
  // A probe result without an "online" member counts as offline.
  if (!online || !truth_of(*online)) {
    const Json* error = member(live, "error");
    const std::string reason = error && truth_of(*error) ? text_of(*error) : "未知错误";
    throw DeviceFailure("无法连接 " + ip + "：" + reason);
  }

  // The body may set name, group and more, but never the ID the device reports.
  Json id = Json::object();
  // The ID goes on as the last layer, over the body; with the two overlays swapped, a device_id in
  // the body would win.
  id["device_id"] = live.value("device_id", Json());
  const Json record = request.store.upsert(overlay(overlay(live, body), id));

  Json reply = ok_reply();
  // The live values are laid over the stored record for the reply only; this result is not written
  // back.
  reply["device"] = overlay(record, live);
  return json_reply(reply);
}

// Passes the body to the store without a probe, so a record can be edited while its device is
// offline.
Reply route_update_device(Request& request) {
  const Json body = request.body.parse_json_body();
  Json reply = ok_reply();
  reply["device"] = request.store.upsert(body);
  return json_reply(reply);
}

// Here "ok" carries the result of the removal instead of a fixed true, so the client has to read
// it.
Reply route_remove_device(Request& request) {
  const Json body = request.body.parse_json_body();
  const Json* key = first_set(body, {"device_id", "ip"});
  Json reply = Json::object();
  reply["ok"] = request.store.remove(key ? text_of(*key) : std::string());
  return json_reply(reply);
}

}  // namespace tavik
