/*
 * Turns each request to a simulated device into a Reply and keeps the state that requests change.
 * The constructor checks one configuration entry and fills its gaps with defaults. handle() then
 * works under the device's mutex: it looks up a route override, decides how the reply is
 * delivered, has default_reply() build the standard answer and lays the override over it. An
 * upload starts a scripted transfer, which later status requests step through one entry at a time.
 * The free functions split queries, name the devices of a range and shape the recording.
 */
#include "sim_device.hpp"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <boost/asio/ip/address.hpp>

#include "common/convert.hpp"
#include "common/form_decoding.hpp"

namespace tavik::sim {

namespace {

// The first match wins when a name is repeated. An absent name gives nullopt, while "value=" gives
// an empty string, so callers can tell the two apart.
std::optional<std::string> query_value(const Request& request, std::string_view name) {
  for (auto& [key, value] : parse_query(request.query)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

Reply json_reply(const Json& value, int status = 200) {
  Reply reply;
  reply.status = status;
  reply.body = json_bytes(value);
  return reply;
}

Reply text_reply(std::string body, int status = 200) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/plain";
  reply.body = std::move(body);
  return reply;
}

Reply ok_reply() {
  return json_reply(Json{{"ok", true}});
}

// A missing key counts as false. Where "absent" and "false" must differ, as for "hang" in
// handle(), the caller also tests contains().
bool flag(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && truth_of(*v);
}

// Cuts at the last dash, so a model may contain dashes itself: "A-B-1" gives "A-B". Without a dash
// the whole ID is the model.
std::string model_of(const std::string& device_id) {
  const auto dash = device_id.rfind('-');
  return dash == std::string::npos ? device_id : device_id.substr(0, dash);
}

}  // namespace

// Empty pieces are skipped and a name without "=" gets an empty value. "a=1&&b&c=x=y" gives (a,
// 1), (b, empty) and (c, x=y), since only the first "=" splits.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The npos case needs its own branch: npos + 1 wraps to 0, so substr() would return the same
    // text and the loop would never end.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    pairs.emplace_back(form_decode(pair.substr(0, eq)), eq == std::string_view::npos
                                                            ? std::string()
                                                            : form_decode(pair.substr(eq + 1)));
  }
  return pairs;
}

std::string range_device_id(std::string_view model, std::uint32_t address) {
  char digits[13];
  std::snprintf(digits, sizeof digits, "%012X", static_cast<unsigned>(address & 0xFFFFFFu));
  return std::string(model) + "-" + digits;
}

Json record_of(const std::string& ip, const Request& request) {
  // An array of pairs, not an object, so that repeated header names and their order survive. Of
  // the body only the size is recorded.
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
  Json record = Json::object();
  record["ip"] = ip;
  record["method"] = request.method;
  record["target"] = request.target;
  record["path"] = request.path;
  record["query"] = request.query;
  record["headers"] = std::move(headers);
  record["body_size"] = request.body.size();
  return record;
}

SimDevice::SimDevice(const Json& config, const DeviceDefaults& defaults,
                     std::optional<std::filesystem::path> upload_dir)
    : defaults_(defaults), upload_dir_(std::move(upload_dir)) {
  if (!config.is_object()) throw std::runtime_error("a device entry is not a JSON object");
  const Json* ip = member(config, "ip");
  if (!ip || !ip->is_string()) throw std::runtime_error("a device entry has no \"ip\" text");
  ip_ = ip->get<std::string>();
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(ip_, ec);
  if (ec) throw std::runtime_error("not an IP address: " + ip_);
  // Simulated devices never appear on a real network.
  if (!address.is_loopback()) throw std::runtime_error("not a loopback address: " + ip_);

  const std::string device_id = text_of_member(config, "device_id");
  // Given capabilities are taken as they are; device_id is added as "device" only if they lack
  // that key, and no model is derived. With just a device_id, both are made from it. With neither,
  // the document is an empty object.
  if (const Json* caps = member(config, "capabilities")) {
    if (!caps->is_object()) throw std::runtime_error(ip_ + ": \"capabilities\" is not an object");
    capabilities_ = Json::object();
    if (!device_id.empty() && !caps->contains("device")) capabilities_["device"] = device_id;
    for (auto it = caps->begin(); it != caps->end(); ++it) capabilities_[it.key()] = it.value();
  } else if (!device_id.empty()) {
    capabilities_ = Json{{"device", device_id}, {"model", model_of(device_id)}};
  } else {
    capabilities_ = Json::object();
  }

  const Json* display = member(config, "display");
  // Any JSON value is accepted here, which is why default_reply() checks is_object() before it
  // changes a member.
  display_ = display ? *display : Json{{"mode", "home"}};
  const Json* brightness = member(config, "brightness");
  // Holds the complete reply text, so a configured value must include the "BRIGHTNESS=" part if
  // clients expect it.
  brightness_ = brightness ? text_of(*brightness) : "BRIGHTNESS=120";

  if (const Json* transfer = member(config, "transfer")) {
    if (!transfer->is_array()) throw std::runtime_error(ip_ + ": \"transfer\" is not an array");
    for (const auto& entry : *transfer) transfer_.push_back(entry);
  }
  // Also covers an empty "transfer" array. next_transfer_entry() computes size() - 1 and relies on
  // at least one entry.
  if (transfer_.empty()) transfer_.push_back(Json{{"state", "idle"}, {"phase", "complete"}});

  if (const Json* routes = member(config, "routes")) {
    if (!routes->is_object()) throw std::runtime_error(ip_ + ": \"routes\" is not an object");
    for (auto it = routes->begin(); it != routes->end(); ++it) {
      if (!it.value().is_object()) {
        throw std::runtime_error(ip_ + ": route \"" + it.key() + "\" is not an object");
      }
      // The key is matched exactly against the method, a space and the path without its query,
      // e.g. "GET /api/display".
      routes_[it.key()] = it.value();
    }
  }
  if (const Json* delay = member(config, "delay_ms"))
    defaults_.delay_ms = static_cast<int>(integer_of(*delay));
  // Tests for presence first, so an entry without "hang" keeps the default it was given, while
  // "hang": false turns it off.
  if (member(config, "hang")) defaults_.hang = flag(config, "hang");
  if (const Json* drip = member(config, "drip_ms"))
    defaults_.drip_ms = static_cast<int>(integer_of(*drip));
}

Json SimDevice::next_transfer_entry() {
  if (!transfer_index_) return Json{{"state", "idle"}, {"phase", "idle"}};
  // The last entry repeats for ever: with three entries the calls after an upload return 0, 1, 2,
  // 2 and so on.
  const std::size_t i = std::min(*transfer_index_, transfer_.size() - 1);
  ++*transfer_index_;
  return transfer_[i];
}

// Builds the answer of a device without overrides. The caller must hold mutex_, because this reads
// and changes the device's state. With with_effects false nothing changes, and a status request
// does not use up a transfer entry.
Reply SimDevice::default_reply(const Request& r, bool with_effects) {
  const std::string key = r.method + " " + r.path;
  if (key == "GET /api/capabilities") return json_reply(capabilities_);
  if (key == "GET /api/display") return json_reply(display_);
  if (key == "GET /api/brightness") return text_reply(brightness_);
  if (key == "GET /api/transfer_status") {
    if (!with_effects) return json_reply(Json{{"state", "idle"}, {"phase", "idle"}});
    const Json entry = next_transfer_entry();
    // An entry whose only member is an object named "raw" describes a reply of its own, with body,
    // status and content type, e.g. to script a 500 in the middle of a transfer. Other entries are
    // sent as JSON documents.
    const Json* raw = entry.is_object() && entry.size() == 1 ? member(entry, "raw") : nullptr;
    if (raw && raw->is_object()) {
      Reply reply = text_reply(text_of_member(*raw, "body"));
      if (const Json* status = member(*raw, "status"))
        reply.status = static_cast<int>(integer_of(*status));
      if (raw->contains("content_type")) {
        const Json& type = (*raw)["content_type"];
        // Null removes the header, whereas a missing key keeps text/plain.
        reply.content_type = type.is_null() ? std::nullopt : std::optional(text_of(type));
      }
      return reply;
    }
    return json_reply(entry);
  }
  if (key == "POST /api/brightness") {
    if (with_effects) {
      // "value=80" stores "BRIGHTNESS=80". Without a value the brightness stays, and the request
      // is still acknowledged.
      if (auto value = query_value(r, "value")) brightness_ = "BRIGHTNESS=" + *value;
    }
    return ok_reply();
  }
  if (key == "POST /api/display") {
    if (with_effects && display_.is_object()) {
      if (auto mode = query_value(r, "mode")) {
        display_["mode"] = *mode;
        // A slot is taken over only together with mode "image"; a change to another mode leaves
        // the earlier slot in the document.
        if (auto slot = query_value(r, "slot"); slot && *mode == "image") display_["slot"] = *slot;
      }
    }
    return ok_reply();
  }
  if (key == "POST /upload") {
    if (with_effects) {
      if (upload_dir_) {
        const auto file = *upload_dir_ / (ip_ + "-" + std::to_string(++uploads_) + ".jpg");
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(r.body.data(), static_cast<std::streamsize>(r.body.size()));
      }
      // Restarts the script from its first entry, even if an earlier transfer had not reached its
      // end.
      transfer_index_ = 0;
    }
    return ok_reply();
  }
  if (key == "GET /api/time" || key == "POST /api/delete_image" ||
      key == "POST /api/clear_images" || key == "POST /api/power" || key == "POST /api/lan_mode" ||
      key == "POST /api/find") {
    return ok_reply();
  }
  return text_reply("Not Found", 404);
}

Reply SimDevice::handle(const Request& request) {
  // Held for the whole call, so concurrent requests change one device one after another. Delays
  // are only noted in the reply and waited for by the caller, so they do not hold the lock.
  std::lock_guard guard(mutex_);
  const auto route = routes_.find(request.method + " " + request.path);
  const Json* override_ = route == routes_.end() ? nullptr : &route->second;

  Reply::Kind kind = defaults_.hang ? Reply::Kind::hang : Reply::Kind::normal;
  int delay_ms = defaults_.delay_ms;
  int drip_ms = defaults_.drip_ms;
  std::optional<int> status;
  if (override_) {
    const Json& o = *override_;
    // If a route sets several of these, hang wins over reset, and reset over garbage.
    if (flag(o, "hang")) {
      kind = Reply::Kind::hang;
    } else if (flag(o, "reset")) {
      kind = Reply::Kind::reset;
    } else if (flag(o, "garbage")) {
      kind = Reply::Kind::garbage;
    } else if (o.contains("hang")) {
      kind = Reply::Kind::normal;  // "hang": false lifts a device-wide --hang
    }
    if (const Json* delay = member(o, "delay_ms")) delay_ms = static_cast<int>(integer_of(*delay));
    if (const Json* drip = member(o, "drip_ms")) drip_ms = static_cast<int>(integer_of(*drip));
    if (const Json* s = member(o, "status")) status = static_cast<int>(integer_of(*s));
  }

  // Dripping replaces only a normal delivery. A route with "drip_ms": 0 escapes a drip set for the
  // whole device.
  if (kind == Reply::Kind::normal && drip_ms > 0) kind = Reply::Kind::drip;

  // A reply that never arrives, or an error status, means the device did not
  // do what was asked: no brightness change, no upload, no transfer step.
  const bool with_effects =
      kind == Reply::Kind::normal && (!status || (*status >= 200 && *status <= 299));
  Reply reply = default_reply(request, with_effects);
  reply.kind = kind;
  reply.delay_ms = delay_ms;
  reply.drip_ms = drip_ms;
  if (override_) {
    const Json& o = *override_;
    // A status alone keeps the default body: "status": 503 sends the usual document with 503.
    if (status) reply.status = *status;
    // "json" wins over "body" when both are present, and each brings its own content type.
    if (const Json* json = member(o, "json")) {
      reply.body = json_bytes(*json);
      reply.content_type = "application/json";
    } else if (const Json* body = member(o, "body")) {
      reply.body = text_of(*body);
      reply.content_type = "text/plain";
    }
    // Comes last so that it overrides the type chosen by "json" or "body"; null sends the reply
    // without the header.
    if (o.contains("content_type")) {
      const Json& type = o["content_type"];
      reply.content_type = type.is_null() ? std::nullopt : std::optional(text_of(type));
    }
  }
  return reply;
}

}  // namespace tavik::sim
