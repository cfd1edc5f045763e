#pragma once
// The registry of known devices and its file devices.json.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tavik {

// Longest text (in characters) of the members a change sets in a device
// record: device_id, name, group (ip is an address). Names of rooms and
// people need a few dozen; a name of millions would make every save and
// every page load carry it.
inline constexpr std::size_t MAX_DEVICE_TEXT_CHARS = 1000;

// The refusal message for a change whose device_id, name or group is longer
// than MAX_DEVICE_TEXT_CHARS ("设备名称（name）过长：最多 1000 个字"), or
// nothing. Records already stored are not looked at: a file with longer texts
// still loads, and only a change that sets such a text is refused.
std::optional<std::string> device_text_refusal(const Json& data);

class DeviceStore {
 public:
  explicit DeviceStore(std::filesystem::path path);

  void load();
  void save();
  std::vector<Json> all() const;
  // All records as one compact JSON array (the bytes json_bytes gives for
  // all()). The device list is read far more often than it changes, so the
  // text is kept until the next change instead of copying and encoding every
  // record on each read.
  std::shared_ptr<const std::string> all_encoded() const;
  std::optional<Json> get(std::string_view key) const;
  // Refuses (InputFailure, device_text_refusal) a text that is too long.
  Json upsert(const Json& data);
  bool remove(std::string_view key);

  const std::filesystem::path& path() const { return path_; }

  // One line for the start-up banner when the file could not be read: where
  // its copy was put, or why none could be made. Empty otherwise.
  std::string load_notice() const {
    std::lock_guard guard(lock_);
    return load_notice_;
  }

 private:
  bool load_records(const std::string& bytes);
  void set_aside();

  std::filesystem::path path_;
  mutable std::recursive_mutex lock_;
  std::vector<Json> devices_;
  mutable std::shared_ptr<const std::string> encoded_;  // reset by every change to devices_
  std::string load_notice_;
  // The file could not be read and is not yet copied aside: saving would
  // replace the only copy of its devices.
  bool aside_pending_ = false;
};

}  // namespace tavik
