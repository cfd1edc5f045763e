#pragma once
// One simulated desk-sign device: its documents, its little state and the
// reply it gives to each request. No networking here.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace tavik::sim {

struct Request {
  std::string method;
  std::string target;
  std::string path;                                          // target up to "?"
  std::string query;                                         // after "?", raw; empty without one
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;
};

struct Reply {
  enum class Kind { normal, hang, reset, garbage, drip };
  Kind kind = Kind::normal;
  int status = 200;
  std::optional<std::string> content_type = "application/json";  // nullopt: no header
  std::string body;
  int delay_ms = 0;
  int drip_ms = 0;  // for drip: the pause before each byte
};

// Behaviour shared by every device of a --range.
struct DeviceDefaults {
  int delay_ms = 0;
  bool hang = false;
  int drip_ms = 0;  // every route drips (see Reply::Kind::drip)
};

class SimDevice {
 public:
  // `config` is one entry of the config file's "devices"; throws
  // std::runtime_error with a readable message for a malformed entry.
  SimDevice(const Json& config, const DeviceDefaults& defaults,
            std::optional<std::filesystem::path> upload_dir);

  const std::string& ip() const { return ip_; }

  // Thread-safe: the state change a request causes happens here.
  Reply handle(const Request& request);

 private:
  Reply default_reply(const Request& request, bool with_effects);
  Json next_transfer_entry();

  std::string ip_;
  Json capabilities_;
  Json display_;
  std::string brightness_;
  std::vector<Json> transfer_;
  std::map<std::string, Json> routes_;
  DeviceDefaults defaults_;
  std::optional<std::filesystem::path> upload_dir_;

  std::mutex mutex_;
  std::optional<std::size_t> transfer_index_;  // none before the first upload
  int uploads_ = 0;
};

// "TXVA7-0000000000XX" for a --range device: the lower three octets in hex.
std::string range_device_id(std::string_view model, std::uint32_t address);

// Decodes one form-encoded query into its pairs, in order.
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view query);

// The config-file form of a JSON line of the recording.
Json record_of(const std::string& ip, const Request& request);

}  // namespace tavik::sim
