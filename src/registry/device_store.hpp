#pragma once
// The registry of known devices and its file devices.json.
#include <filesystem>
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
  std::optional<Json> get(std::string_view key) const;
  Json upsert(const Json& data);
  bool remove(std::string_view key);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::recursive_mutex lock_;
  std::vector<Json> devices_;
};

}  // namespace tavik
