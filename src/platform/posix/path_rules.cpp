#include "platform/path_rules.hpp"

#include <cerrno>
#include <string>

namespace tavik::platform {

namespace fs = std::filesystem;

// Every byte of the name is kept: only "/" separates, and a backslash or a colon is an
// ordinary character of a file name.
std::optional<fs::path> join_beneath(const fs::path& root, std::string_view name) {
  return root / fs::path(name);
}

ResolvedPath resolve_path(const fs::path& path) {
  // An existing path resolves as a whole, and what it is (links followed) is known from the
  // same look. A missing one resolves only in part, with ".." taken lexically after the last
  // existing folder, so what it leads to is looked at once resolved.
  std::error_code ec;
  ResolvedPath result;
  result.status = fs::status(path, ec);
  if (!ec && fs::exists(result.status)) {
    result.path = fs::canonical(path);
  } else {
    result.path = fs::weakly_canonical(path);
    result.status = fs::status(result.path, ec);
  }
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR) result.refusal = ec;
  return result;
}

bool is_same_or_inside(const fs::path& root, const fs::path& target) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

}  // namespace tavik::platform
