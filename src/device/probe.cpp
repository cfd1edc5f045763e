/*
 * Asks a device over HTTP who it is and turns the answer, or the failure, into one status
 * document. A probe reads the capabilities first and accepts the device only if its id matches; a
 * detailed probe then adds display and brightness data. Exceptions from these steps end as an
 * offline record instead of reaching the caller. The merged status lays such a probe over a stored
 * record and then settles the name.
 */
#include "device/probe.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/device_id.hpp"
#include "common/failure.hpp"
#include "common/text.hpp"
#include "device/http_client.hpp"

namespace tavik {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t elapsed_ms(Clock::time_point start) {
  const std::chrono::duration<double, std::milli> elapsed = Clock::now() - start;
  return static_cast<std::int64_t>(round_half_even(elapsed.count()));
}

Json offline_record(std::string_view ip, const std::string& error, Clock::time_point start) {
  Json record = Json::object();
  record["ip"] = std::string(ip);
  record["online"] = false;
  record["error"] = error;
  record["latency_ms"] = elapsed_ms(start);
  record["checked_at"] = timestamp_text();
  return record;
}

// The display and brightness reads add what they can; their failures only
// mean the status lacks those keys.
void add_details(Json& status, std::string_view ip, double timeout) {
  // The time-out applies to each request on its own, so a detailed probe, with up to three
  // requests, can take longer than it.
  HttpRequestOptions options;
  options.timeout = timeout;
  try {
    const HttpReply reply = http_request(ip, "/api/display", options);
    if (reply.status == 200) {
      const Json display = decode_json(reply.body);
      // A reply that is no object arrives wrapped under "value", so there are keys to walk; a key
      // already in status is overwritten.
      for (auto it = display.begin(); it != display.end(); ++it) status[it.key()] = it.value();
    }
  } catch (const std::exception&) {
  }
  try {
    const HttpReply reply = http_request(ip, "/api/brightness", options);
    if (reply.status == 200) {
      const auto brightness = parse_brightness(reply.body);
      // A 200 reply without a number sets null, while a failed read leaves the key as it was.
      status["brightness"] = brightness ? Json(*brightness) : Json(nullptr);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

Json probe_device(std::string_view ip, double timeout, bool detailed) {
  const Clock::time_point start = Clock::now();
  try {
    HttpRequestOptions options;
    options.timeout = timeout;
    const HttpReply reply = http_request(ip, "/api/capabilities", options);
    // Caught below, so this text, for example "HTTP 404", becomes the record's "error".
    if (reply.status != 200) throw DeviceFailure("HTTP " + std::to_string(reply.status));
    const Json capabilities = decode_json(reply.body);
    const std::string device_id = to_upper(trim(text_of_member(capabilities, "device")));
    if (!matches_device_id(device_id)) throw DeviceFailure("不是电子桌牌设备");
    // Taken before the detail reads, so the latency covers the capabilities request alone.
    const std::int64_t latency_ms = elapsed_ms(start);
    const std::string checked_at = timestamp_text();

    Json status = capabilities;
    status["device_id"] = device_id;
    status["ip"] = std::string(ip);
    status["online"] = true;
    status["latency_ms"] = latency_ms;
    status["checked_at"] = checked_at;
    if (detailed) add_details(status, ip, timeout);
    return normalize_battery_status(status, true);
  } catch (const std::exception& failure) {
    return offline_record(ip, failure.what(), start);
  } catch (...) {
    return offline_record(ip, "探测设备时发生未知错误", start);
  }
}

Json merged_device_status(const Json& item) {
  const Json result = probe_device(text_of_member(item, "ip"), DEVICE_TIMEOUT, true);
  Json merged = overlay(item, result);

  // The user's name wins; a device's own "name" key never reaches the reply.
  const Json* name = member(item, "name");
  // An offline record has no device_id, so an unnamed device that does not answer falls through to
  // its address.
  const Json* live_id = member(result, "device_id");
  if (name && truth_of(*name)) {
    merged["name"] = *name;
  } else if (live_id && truth_of(*live_id)) {
    merged["name"] = *live_id;
  } else {
    const Json* ip = member(item, "ip");
    merged["name"] = ip ? *ip : Json(nullptr);
  }

  const Json* online = member(result, "online");
  return normalize_battery_status(merged, online && truth_of(*online));
}

}  // namespace tavik
