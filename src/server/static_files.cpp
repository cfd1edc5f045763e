#include "server/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "server/handler.hpp"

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
// keeps every script, style, image and font to files of this server: the
// front end builds its elements in script and sets styles through the style
// object, never as inline markup, and draws images on canvases.
constexpr std::string_view kPageGuards =
    "X-Frame-Options: DENY\r\n"
    "Content-Security-Policy: default-src 'self'; font-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'\r\n";

// A file's bytes, read whole. The buffer is left uninitialised before the
// read fills it: zero-filling it first would touch every byte twice.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
};

// Reads the whole file; false when it cannot be opened or read.
bool read_whole_file(const fs::path& file, FileBytes& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  // One read straight into the reply body for the size the file has now (one
  // byte more, to see the end without a second pass); the loop also copes with
  // a file that grows or shrinks meanwhile.
  std::size_t capacity = std::max<std::size_t>(expected, 1) + 1;
  out.data = std::make_unique_for_overwrite<char[]>(capacity);
  std::size_t got = 0;
  bool ok = true;
  for (;;) {
    if (got == capacity) {
      auto larger = std::make_unique_for_overwrite<char[]>(capacity * 2);
      std::memcpy(larger.get(), out.data.get(), got);
      out.data = std::move(larger);
      capacity *= 2;
    }
    const ssize_t n = ::read(fd, out.data.get() + got, capacity - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    ok = n == 0;
    break;
  }
  out.size = got;
  ::close(fd);
  return ok;
}

// Component by component: /srv/web2 is not inside /srv/web.
bool is_within(const fs::path& root, const fs::path& target) {
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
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
    fs::path resolved = fs::weakly_canonical(root);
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
// anything else inside it, and an empty path when it lies outside. Throws
// fs::filesystem_error when the file system refuses the path.
fs::path resolve_target(const fs::path& web_root, std::string_view name) {
  const fs::path joined = web_root / fs::path(name);
  // An existing path resolves as a whole, and what it is (links followed)
  // already decides the fallback below: one look at it serves both. A missing
  // one resolves only in part, with ".." taken lexically after the last
  // existing folder, so the file it leads to is looked at once resolved.
  std::error_code ec;
  fs::file_status status = fs::status(joined, ec);
  fs::path target;
  if (!ec && fs::exists(status)) {
    target = fs::canonical(joined);
  } else {
    target = fs::weakly_canonical(joined);
    status = fs::status(target, ec);
  }
  if (!is_within(resolved_root().get(web_root), target) &&
      !is_within(resolved_root().refresh(web_root), target)) {
    return {};
  }
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR) {
    throw fs::filesystem_error("无法读取文件信息", target, ec);
  }
  if (!fs::is_regular_file(status)) target = web_root / "index.html";
  return target;
}

}  // namespace

std::string media_type_for(std::string_view file_name) {
  std::string extension;
  const std::string ext = fs::path(file_name).extension().string();
  if (ext.size() > 1) {
    extension = ext.substr(1);
    for (char& c : extension) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  const auto it =
      std::lower_bound(kMediaTypes.begin(), kMediaTypes.end(), extension,
                       [](const auto& entry, const std::string& key) { return entry.first < key; });
  std::string type = it != kMediaTypes.end() && it->first == extension ? std::string(it->second)
                                                                       : "application/octet-stream";
  if (type.starts_with("text/") || type == "application/javascript" || type == "application/json") {
    type += "; charset=utf-8";
  }
  return type;
}

void ControlCenterHandler::serve_static(std::string_view path) {
  std::string_view name = path;
  while (name.starts_with('/')) name.remove_prefix(1);
  if (path.empty() || path == "/") name = "index.html";

  // A path the file system refuses to resolve (no permission, a link loop, a
  // name too long) gets the plain page: the failure's own text would name
  // folders of this computer.
  fs::path target;
  try {
    target = resolve_target(web_root_, name);
  } catch (const fs::filesystem_error&) {
    send_error_page(404, "无法打开请求的路径。");
    return;
  }
  if (target.empty()) {
    send_error_page(403, "请求的路径超出了网页资源文件夹。");
    return;
  }

  FileBytes content;
  if (!read_whole_file(target, content)) {
    send_error_page(404, "找不到请求的文件。");
    return;
  }
  const std::string type = media_type_for(target.filename().native());
  std::string headers = "Content-Type: ";
  headers += type;
  headers += "\r\nCache-Control: no-cache\r\nContent-Length: ";
  headers += std::to_string(content.size);
  headers += "\r\nX-Content-Type-Options: nosniff\r\n";
  if (type.starts_with("text/html")) headers += kPageGuards;
  send_reply(200, headers, std::string_view(content.data.get(), content.size));
}

}  // namespace tavik
