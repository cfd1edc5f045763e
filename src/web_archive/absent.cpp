// The unpackaged program's embedded_web_archive: it carries no archive and serves the folder
// web beside itself.
#include "app/web_bundle.hpp"

namespace tavik {

std::optional<std::span<const unsigned char>> embedded_web_archive() {
  return std::nullopt;
}

}  // namespace tavik
