#include "app/licenses.hpp"

// From licenses.S, which the build writes around an .incbin of web/licenses.txt.
extern "C" const char tavik_licenses_begin[];
extern "C" const char tavik_licenses_end[];

namespace tavik {

std::string_view licence_notices() {
  return {tavik_licenses_begin,
          static_cast<std::size_t>(tavik_licenses_end - tavik_licenses_begin)};
}

}  // namespace tavik
