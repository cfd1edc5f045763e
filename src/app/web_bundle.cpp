#include "app/web_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string_view>
#include <system_error>

#include "app/settings.hpp"
#include "common/path_text.hpp"

// Defined by the assembler file of the packaged build (it includes the archive with .incbin);
// in the unpackaged build nothing defines them and both addresses are null.
extern "C" {
extern const unsigned char tavik_web_archive_begin[] __attribute__((weak));
extern const unsigned char tavik_web_archive_end[] __attribute__((weak));
}

namespace tavik {

namespace fs = std::filesystem;

namespace {

WebBundleError damaged(const std::string& detail) {
  return WebBundleError("程序内置的网页资源已损坏（" + detail +
                        "），无法启动。请重新复制一份完整的程序文件后再试。");
}

// Why a folder could not be used, in words an office user can act on.
std::string reason_text(const std::error_code& code) {
  switch (code.value()) {
    case EACCES:
    case EPERM:
      return "没有写入权限";
    case EROFS:
      return "位于只读的磁盘上";
    case ENOSPC:
      return "磁盘空间不足";
    case EDQUOT:
      return "超出了磁盘配额";
    case ENOTDIR:
      return "路径中有一个同名的文件挡住了文件夹";
    default:
      return code.message();
  }
}

std::uint64_t content_hash(std::span<const unsigned char> bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string hex(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return out;
}

std::string unique_suffix() {
  std::random_device random;
  return std::to_string(::getpid()) + "-" +
         hex((static_cast<std::uint64_t>(random()) << 32) | random()).substr(8);
}

// Only "web/..." paths made of ordinary names: the archive is ours, anything else means damage.
bool acceptable_name(std::string_view name) {
  if (!name.starts_with("web/") || name.find('\\') != std::string_view::npos) return false;
  if (name.ends_with('/')) name.remove_suffix(1);  // a folder entry
  while (!name.empty()) {
    const std::size_t end = std::min(name.find('/'), name.size());
    const std::string_view part = name.substr(0, end);
    if (part.empty() || part == "." || part == "..") return false;
    name.remove_prefix(std::min(end + 1, name.size()));
  }
  return true;
}

struct Entry {
  zip_uint64_t index = 0;
  std::string name;
  zip_uint64_t size = 0;
  bool folder = false;
};

class Archive {
 public:
  explicit Archive(std::span<const unsigned char> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source != nullptr) {
      zip_ = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
      if (zip_ == nullptr) zip_source_free(source);
    }
    if (zip_ == nullptr) {
      const std::string detail = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw damaged(detail);
    }
    zip_error_fini(&error);
    // The destructor does not run for a constructor that throws.
    try {
      read_entries();
    } catch (...) {
      zip_discard(zip_);
      throw;
    }
  }
  ~Archive() { zip_discard(zip_); }
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  const std::vector<Entry>& entries() const { return entries_; }

  // Whether `root` holds every file of the archive at its size: a copy that a cleaner of the
  // temporary folder has partly removed is not taken for a finished one.
  bool complete_in(const fs::path& root) const {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return false;
    for (const Entry& entry : entries_) {
      if (entry.folder) continue;
      const fs::path file = root / path_from_utf8(entry.name);
      if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != entry.size || ec)
        return false;
    }
    return true;
  }

  // Writes every entry below root. A read failure (checksum, inflate) is damage; a write
  // failure comes as filesystem_error.
  void extract_to(const fs::path& root) const {
    for (const Entry& entry : entries_) {
      const fs::path target = root / path_from_utf8(entry.name);
      if (entry.folder) {
        fs::create_directories(target);
        continue;
      }
      fs::create_directories(target.parent_path());
      extract_file(entry, target);
    }
  }

 private:
  void read_entries() {
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      const auto index = static_cast<zip_uint64_t>(i);
      if (zip_stat_index(zip_, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
          (stat.valid & ZIP_STAT_SIZE) == 0) {
        throw damaged(zip_strerror(zip_));
      }
      Entry entry{index, stat.name, stat.size, false};
      if (!acceptable_name(entry.name)) throw damaged("条目名称无效：" + entry.name);
      entry.folder = entry.name.ends_with('/');
      entries_.push_back(std::move(entry));
    }
    if (entries_.empty()) throw damaged("压缩包是空的");
  }

  void extract_file(const Entry& entry, const fs::path& target) const {
    zip_file_t* file = zip_fopen_index(zip_, entry.index, 0);
    if (file == nullptr) throw damaged(entry.name + "：" + zip_strerror(zip_));
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int error = errno;
      zip_fclose(file);
      throw fs::filesystem_error("open", target, std::error_code(error, std::generic_category()));
    }
    std::array<char, 65536> buffer;
    zip_uint64_t total = 0;
    int write_error = 0;
    std::string read_error;
    for (;;) {
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) {
        read_error = zip_file_strerror(file);
        break;
      }
      if (n == 0) break;
      total += static_cast<zip_uint64_t>(n);
      std::size_t done = 0;
      while (done < static_cast<std::size_t>(n) && write_error == 0) {
        const ssize_t w = ::write(fd, buffer.data() + done, static_cast<std::size_t>(n) - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0)
          write_error = errno;
        else
          done += static_cast<std::size_t>(w);
      }
      if (write_error != 0) break;
    }
    zip_fclose(file);
    if (::close(fd) != 0 && write_error == 0) write_error = errno;
    if (!read_error.empty()) throw damaged(entry.name + "：" + read_error);
    if (write_error != 0)
      throw fs::filesystem_error("write", target,
                                 std::error_code(write_error, std::generic_category()));
    if (total != entry.size) throw damaged(entry.name + "：长度不符");
  }

  zip_t* zip_ = nullptr;
  std::vector<Entry> entries_;
};

// The shared temporary folder is everyone's: a folder of that name that belongs to someone
// else (or is a link) could hand us files of theirs, so it is not used.
void check_own_folder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0)
    throw fs::filesystem_error("lstat", folder, std::error_code(errno, std::generic_category()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
    throw fs::filesystem_error("owner", folder, std::make_error_code(std::errc::permission_denied));
}

fs::path unpack_into(const Archive& archive, const fs::path& base, const std::string& name,
                     bool shared_base) {
  fs::create_directories(base);
  if (shared_base) {
    ::chmod(base.c_str(), 0700);
    check_own_folder(base);
  }
  const fs::path final_path = base / name;
  if (archive.complete_in(final_path)) return final_path;

  const fs::path temp = base / (".unpacking-" + name + "-" + unique_suffix());
  std::error_code ignored;
  try {
    fs::create_directory(temp);
    archive.extract_to(temp);
  } catch (...) {
    fs::remove_all(temp, ignored);
    throw;
  }
  if (::rename(temp.c_str(), final_path.c_str()) == 0) return final_path;
  const int error = errno;
  if (error != EEXIST && error != ENOTEMPTY) {
    fs::remove_all(temp, ignored);
    throw fs::filesystem_error("rename", temp, final_path,
                               std::error_code(error, std::generic_category()));
  }
  // Another start got there first, or an earlier copy lost files: the complete one wins.
  if (archive.complete_in(final_path)) {
    fs::remove_all(temp, ignored);
    return final_path;
  }
  const fs::path stale = base / (".stale-" + name + "-" + unique_suffix());
  ::rename(final_path.c_str(), stale.c_str());
  const bool placed = ::rename(temp.c_str(), final_path.c_str()) == 0;
  fs::remove_all(stale, ignored);
  if (!placed) fs::remove_all(temp, ignored);
  if (placed || archive.complete_in(final_path)) return final_path;
  throw fs::filesystem_error("rename", temp, final_path,
                             std::make_error_code(std::errc::directory_not_empty));
}

}  // namespace

std::optional<std::span<const unsigned char>> embedded_web_archive() {
  const unsigned char* begin = tavik_web_archive_begin;
  const unsigned char* end = tavik_web_archive_end;
  if (begin == nullptr || end == nullptr || end < begin) return std::nullopt;
  return std::span<const unsigned char>(begin, static_cast<std::size_t>(end - begin));
}

std::vector<WebBundleFolder> web_bundle_folders() {
  std::vector<WebBundleFolder> folders;
  // Only absolute settings count, as the XDG rules say; a relative one is ignored.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    folders.push_back({fs::path(cache) / "tavik-lan-control", false});
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    folders.push_back({fs::path(home) / ".cache" / "tavik-lan-control", false});
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  folders.push_back({temp / ("tavik-lan-control-" + std::to_string(::geteuid())), true});
  return folders;
}

fs::path unpack_web_bundle(std::span<const unsigned char> bytes,
                           const std::vector<WebBundleFolder>& folders) {
  const Archive archive(bytes);
  const std::string name =
      "web-" + std::string(APP_VERSION) + "-" + hex(content_hash(bytes) ^ bytes.size());
  std::string reasons;
  for (const WebBundleFolder& folder : folders) {
    try {
      return unpack_into(archive, folder.path, name, folder.shared);
    } catch (const fs::filesystem_error& e) {
      reasons += "\n  " + path_utf8(folder.path) + "：" + reason_text(e.code());
    }
  }
  throw WebBundleError("无法解压程序内置的网页资源：下列文件夹都无法写入。" + reasons +
                       "\n请确认磁盘还有空间、这些文件夹可以写入，或把环境变量 XDG_CACHE_HOME "
                       "设为一个可写的文件夹后再启动。");
}

}  // namespace tavik
