#include "server/static_files.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/ascii.hpp"
#include "common/path_text.hpp"
#include "platform/file_reading.hpp"
#include "platform/path_rules.hpp"
#include "server/failure_status.hpp"

namespace tavik {

namespace fs = std::filesystem;

namespace {

// Sorted by extension for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 38> kMediaTypes{{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tsv", "text/tab-separated-values"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
}};

static_assert(std::is_sorted(kMediaTypes.begin(), kMediaTypes.end()));

// Pages of the front end must not be framed by another site, which could lay
// invisible buttons over its own (delete, clear all images). The policy also
// keeps every script, style and font to files of this server: the front end
// builds its elements in script and sets styles through the style object,
// never as inline markup. Images may also be data: and blob: URLs: a
// meeting keeps its logo as a data URL, which the page decodes to draw it.
constexpr std::string_view kPageGuards =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: default-src 'self'; img-src 'self' data: blob:; "
    "font-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'\r\n";

// The file opened for sending, with its size now; an empty FileBody when it
// cannot be opened or is no regular file (a folder or a device named
// "index.html").
FileBody open_regular_file(const fs::path& file) {
  std::optional<platform::ReadableFile> opened = platform::open_regular_file(file);
  if (!opened) return {};
  return FileBody(std::move(opened->file), static_cast<std::size_t>(opened->size));
}

// The common case where the system offers it: a name that resolves beneath
// the web folder without following any link and without leaving the folder
// by "..", and that ends at a regular file. That is the very file the full
// resolution in serve_static would find and accept, under the same final
// name. Anything else gets nullopt and goes the full way.
std::optional<Reply> plain_file_reply(const fs::path& web_root, std::string_view name) {
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  std::optional<platform::ReadableFile> opened =
      platform::open_beneath_without_links(web_root, name);
  if (!opened) return std::nullopt;
  return static_file_reply(
      last, FileBody(std::move(opened->file), static_cast<std::size_t>(opened->size)));
}

// The resolved form of the web root, kept from one request to the next: the
// root is the same folder for the life of the process, and resolving it walks
// every component of its path. A target that seems to lie outside it is
// checked again against a freshly resolved root before it is refused, so a
// root that was moved or relinked meanwhile is judged as it is now.
class ResolvedRoot {
 public:
  fs::path get(const fs::path& root) {
    {
      std::lock_guard guard(lock_);
      if (valid_ && root_ == root) return resolved_;
    }
    return refresh(root);
  }

  fs::path refresh(const fs::path& root) {
    fs::path resolved = platform::resolve_path(root).path;
    std::lock_guard guard(lock_);
    root_ = root;
    resolved_ = resolved;
    valid_ = true;
    return resolved;
  }

 private:
  std::mutex lock_;
  bool valid_ = false;
  fs::path root_;
  fs::path resolved_;
};

// Never destroyed: connection threads are not waited for at exit, and one may
// still be serving a file while the process ends.
ResolvedRoot& resolved_root() {
  static ResolvedRoot* const root = new ResolvedRoot;
  return *root;
}

// The file to serve for a name below the web root: the resolved target when
// it is a regular file inside the root, "index.html" of the root for
// anything else inside it, and an empty path when it lies outside (a name
// that is a path of its own, such as one naming a drive on Windows, replaces
// the root and lies outside it). Throws fs::filesystem_error when the file
// system refuses the path.
fs::path resolve_target(const fs::path& web_root, std::string_view name) {
  const std::optional<fs::path> joined = platform::join_beneath(web_root, name);
  if (!joined) return {};
  const platform::ResolvedPath target = platform::resolve_path(*joined);
  if (!platform::is_same_or_inside(resolved_root().get(web_root), target.path) &&
      !platform::is_same_or_inside(resolved_root().refresh(web_root), target.path)) {
    return {};
  }
  if (target.refusal) throw fs::filesystem_error("无法读取文件信息", target.path, target.refusal);
  if (!fs::is_regular_file(target.status)) return web_root / "index.html";
  return target.path;
}

}  // namespace

std::string media_type_for(std::string_view file_name) {
  const std::string dotted = path_utf8(path_from_utf8(file_name).extension());
  const std::string_view extension =
      dotted.size() > 1 ? std::string_view(dotted).substr(1) : std::string_view();
  const auto it = std::lower_bound(kMediaTypes.begin(), kMediaTypes.end(), extension,
                                   [](const auto& entry, std::string_view key) {
                                     return compare_ignoring_case(entry.first, key) < 0;
                                   });
  std::string type = it != kMediaTypes.end() && equals_ignoring_case(it->first, extension)
                         ? std::string(it->second)
                         : "application/octet-stream";
  if (type.starts_with("text/") || type == "application/javascript" || type == "application/json") {
    type += "; charset=utf-8";
  }
  return type;
}

Reply serve_static(Request& request) {
  const fs::path& web_root = request.web_root;
  const std::string_view path = request.target.path;
  std::string_view name = path;
  while (name.starts_with('/')) name.remove_prefix(1);
  if (path.empty() || path == "/") name = "index.html";

  if (auto reply = plain_file_reply(web_root, name)) return std::move(*reply);

  // A path the file system refuses to resolve (no permission, a link loop, a
  // name too long) gets the plain page with a generic sentence: the failure's
  // own text would name folders of this computer.
  fs::path target;
  try {
    target = resolve_target(web_root, name);
  } catch (const fs::filesystem_error&) {
    throw PageFailure(FailureKind::internal, "无法打开请求的路径。");
  }
  if (target.empty()) throw PageFailure(FailureKind::forbidden, "请求的路径超出了网页资源文件夹。");

  FileBody file = open_regular_file(target);
  if (!file.is_open()) throw PageFailure(FailureKind::not_found, "找不到请求的文件。");
  return static_file_reply(path_utf8(target.filename()), std::move(file));
}

Reply static_file_reply(std::string_view file_name, FileBody file) {
  Reply reply;
  const std::string type = media_type_for(file_name);
  reply.headers = "Content-Type: ";
  reply.headers += type;
  reply.headers += "\r\nCache-Control: no-cache\r\nContent-Length: ";
  reply.headers += std::to_string(file.size());
  reply.headers += "\r\nX-Content-Type-Options: nosniff\r\n";
  if (type.starts_with("text/html")) reply.headers += kPageGuards;
  reply.file = std::move(file);
  return reply;
}

}  // namespace tavik
