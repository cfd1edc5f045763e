#pragma once
// The packaged program carries the folder web inside itself as a zip archive and unpacks it
// once per content into a folder of the user's own, which then is its resource root.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavik {

// A failure to provide the front end's files; the message is for the user, in Chinese.
class WebBundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The archive linked into this executable, or nothing when the program runs unpackaged.
std::optional<std::span<const unsigned char>> embedded_web_archive();

struct WebBundleFolder {
  std::filesystem::path path;
  // In a folder every user writes to (the temporary folder): used only when it is a real
  // folder of our own, kept private.
  bool shared = false;
};

// Where unpacked copies live, best first: $XDG_CACHE_HOME/tavik-lan-control,
// ~/.cache/tavik-lan-control, then tavik-lan-control-{uid} in the temporary folder.
std::vector<WebBundleFolder> web_bundle_folders();

// The folder "web-{version}-{hash of the archive}" in the first of `folders` that can be
// used. A complete copy found there is reused; otherwise the archive is unpacked beside it
// under a temporary name and renamed into place, so that a start running at the same time
// never sees half of it. Every version and every content gets a folder of its own.
// Throws WebBundleError when the archive is damaged or no folder can be written.
std::filesystem::path unpack_web_bundle(std::span<const unsigned char> archive,
                                        const std::vector<WebBundleFolder>& folders);

}  // namespace tavik
