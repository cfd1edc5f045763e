#include "app/settings.hpp"

#include <utility>

namespace tavik {

// DEVICE_RE is a fixed prefix and twelve hex digits; checked directly because
// std::regex with icase is slow and trips GCC 12's warnings under sanitizers.
bool matches_device_id(std::string_view text) {
  auto starts_with_nocase = [&](std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  std::size_t prefix = 0;
  if (starts_with_nocase("TXVA7-")) {
    prefix = 6;
  } else if (starts_with_nocase("RQ-MWPS4-")) {
    prefix = 9;
  } else {
    return false;
  }
  if (text.size() != prefix + 12) return false;
  for (std::size_t i = prefix; i < text.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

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
  return std::filesystem::canonical("/proc/self/exe").parent_path();
}

AppPaths app_paths() {
  AppPaths p;
  p.web_root = resource_root() / "web";
  p.data_root = writable_root() / "data";
  p.device_store_path = p.data_root / "devices.json";
  return p;
}

}  // namespace tavik
