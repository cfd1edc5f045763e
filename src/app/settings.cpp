#include "app/settings.hpp"

#include <utility>

#include "platform/program_file.hpp"

namespace tavik {

namespace {

// Set once by the packaged program before any other thread exists; empty when unpackaged.
std::filesystem::path& unpacked_resources() {
  static std::filesystem::path root;
  return root;
}

}  // namespace

void use_unpacked_resources(std::filesystem::path root) {
  unpacked_resources() = std::move(root);
}

std::filesystem::path resource_root() {
  if (!unpacked_resources().empty()) return unpacked_resources();
  return writable_root();
}

std::filesystem::path writable_root() {
  return platform::program_file().parent_path();
}

AppPaths app_paths() {
  AppPaths p;
  p.web_root = resource_root() / "web";
  p.data_root = writable_root() / "data";
  p.device_store_path = p.data_root / "devices.json";
  return p;
}

}  // namespace tavik
