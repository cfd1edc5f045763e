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

// The archive linked into this executable, or nothing when the program runs unpackaged. Each
// executable links one definition (src/web_archive/): the packaged one points at the archive
// its assembler file embeds, the other has none (no weak symbols, which PE does not resolve).
std::optional<std::span<const unsigned char>> embedded_web_archive();

// Where unpacked copies live, best first (platform/user_folders.hpp): on Linux
// $XDG_CACHE_HOME/tavik-lan-control, ~/.cache/tavik-lan-control, then
// tavik-lan-control-{uid} in the temporary folder.
std::vector<std::filesystem::path> web_bundle_folders();

// The folder "web-{version}-{hash of the archive}" in the first of `folders` that can be
// used. A folder is used only when it and the copy in it are the user's alone
// (platform/private_folder.hpp): anyone else who could put files there could have the browser
// run scripts of theirs with the control centre's rights. A copy found there is reused only when
// it is the one this archive makes: its stamp names this archive, and every file has the
// archive's size and CRC. Otherwise the archive is unpacked beside it under a temporary name and
// renamed into place, so that a start running at the same time never sees half of it. Every
// version and every content gets a folder of its own.
// Throws WebBundleError when the archive is damaged or no folder can be used.
std::filesystem::path unpack_web_bundle(std::span<const unsigned char> archive,
                                        const std::vector<std::filesystem::path>& folders);

}  // namespace tavik
