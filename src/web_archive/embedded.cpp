// The packaged program's embedded_web_archive: the zip of web/ that the build's assembler file
// (web_bundle.S, an .incbin between two labels) puts into this executable. Only the packaged
// executable links this file; the unpackaged one links absent.cpp.
#include <cstddef>

#include "app/web_bundle.hpp"

extern "C" {
extern const unsigned char tavik_web_archive_begin[];
extern const unsigned char tavik_web_archive_end[];
}

namespace tavik {

std::optional<std::span<const unsigned char>> embedded_web_archive() {
  return std::span<const unsigned char>(
      tavik_web_archive_begin,
      static_cast<std::size_t>(tavik_web_archive_end - tavik_web_archive_begin));
}

}  // namespace tavik
