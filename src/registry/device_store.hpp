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
  Json upsert(const Json& data);
  bool remove(std::string_view key);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::recursive_mutex lock_;
  std::vector<Json> devices_;
  mutable std::shared_ptr<const std::string> encoded_;  // reset by every change to devices_
};

}  // namespace tavik
