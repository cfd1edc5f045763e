#include "app/settings.hpp"

namespace tavik {

std::filesystem::path resource_root() {
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

std::filesystem::path writable_root() {
  return resource_root();
}

AppPaths app_paths() {
  AppPaths p;
  p.web_root = resource_root() / "web";
  p.data_root = writable_root() / "data";
  p.device_store_path = p.data_root / "devices.json";
  return p;
}

}  // namespace tavik
