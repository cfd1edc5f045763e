// Temporary stand-in so that everything links while the registry is built.
#include "registry/device_store.hpp"

namespace tavik {

DeviceStore::DeviceStore(std::filesystem::path path) : path_(std::move(path)) { load(); }
void DeviceStore::load() {}
void DeviceStore::save() {}
std::vector<Json> DeviceStore::all() const {
  std::lock_guard guard(lock_);
  return devices_;
}
std::optional<Json> DeviceStore::get(std::string_view) const { return std::nullopt; }
Json DeviceStore::upsert(const Json& data) { return data; }
bool DeviceStore::remove(std::string_view) { return false; }

}  // namespace tavik
