#include "app/web_bundle.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/settings.hpp"
#include "common/path_text.hpp"
#include "platform/private_folder.hpp"
#include "platform/user_folders.hpp"

namespace tavik {

namespace fs = std::filesystem;

namespace {

// Returns the exception for the caller to throw. It is not a filesystem_error, so it passes
// through the handler in unpack_web_bundle.
WebBundleError damaged(const std::string& detail) {
  return WebBundleError("程序内置的网页资源已损坏（" + detail +
                        "），无法启动。请重新复制一份完整的程序文件后再试。");
}

// A folder that cannot be used, and why (for the user); the next folder is tried.
class Unusable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Unusable unusable(const std::error_code& error) {
  return Unusable(platform::folder_error_reason(error));
}

std::string fault_text(const platform::FolderCheck& check) {
  using platform::FolderFault;
  switch (check.fault) {
    case FolderFault::kNone:
      break;
    case FolderFault::kMissing:
      return "文件夹不存在";
    case FolderFault::kNotFolder:
      return "路径中有一个同名的文件挡住了文件夹";
    case FolderFault::kLink:
      return "是一个链接，不是真正的文件夹";
    case FolderFault::kForeignOwner:
      return "属于另一个用户";
    case FolderFault::kOpenToOthers:
      return "其他用户也可以写入";
    case FolderFault::kOpenAbove:
      return "上级文件夹 " + path_utf8(check.where) + " 其他用户也可以改动";
    case FolderFault::kUnreadable:
      return platform::folder_error_reason(check.error);
  }
  return {};
}

// XORs in each byte and then multiplies, wrapping modulo 2^64. The result names the folder, so
// changing the algorithm makes existing copies go unused.
std::uint64_t content_hash(std::span<const unsigned char> bytes) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Fills 16 digits from the right and keeps leading zeros, so names have a fixed length: 255 gives
// "00000000000000ff".
std::string hex(std::uint64_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return out;
}

// Only "web/..." paths made of ordinary names: the archive is ours, anything else means damage.
bool acceptable_name(std::string_view name) {
  // Walks the name part by part: "web/js/app.js" passes as web, js and app.js, while "web/../x"
  // and "web//x" fail. Extraction depends on this, because it joins the names to the target folder
  // unchecked.
  if (!name.starts_with("web/") || name.find('\\') != std::string_view::npos) return false;
  if (name.ends_with('/')) name.remove_suffix(1);  // a folder entry
  while (!name.empty()) {
    // The last part has no slash after it; the two min calls turn npos into the end of the name,
    // which ends the loop.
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
  std::uint32_t crc = 0;
  bool folder = false;
};

// Written into a finished copy last, before it is renamed into place: which archive made it.
constexpr std::string_view kStampName = ".complete";

std::uint32_t crc_of(std::uint32_t crc, std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes.data(), static_cast<uInt>(n)));
    bytes = bytes.subspan(n);
  }
  return crc;
}

class Archive {
 public:
  Archive(std::span<const unsigned char> bytes, std::string stamp) : stamp_(std::move(stamp)) {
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

  // Whether `root` is the copy this archive makes: its stamp names this archive and every file
  // has the archive's size and CRC. Reading the whole copy costs a few milliseconds a start; in
  // exchange a copy that a cleaner of the temporary folder has cut, or in which a file was
  // changed, is never taken for a finished one. A link in place of a file does not count.
  bool matches(const fs::path& root) const {
    if (read_stamp(root / kStampName) != stamp_) return false;
    std::vector<unsigned char> buffer(1 << 16);
    for (const Entry& entry : entries_) {
      if (entry.folder) continue;
      std::error_code error;
      std::uint64_t size = 0;
      const platform::OpenFile file =
          platform::open_plain_file(root / path_from_utf8(entry.name), size, error);
      if (error || size != entry.size) return false;
      std::uint32_t crc = crc_of(0, {});
      std::uint64_t total = 0;
      for (;;) {
        const std::size_t n = platform::read_some(file, buffer, error);
        if (error) return false;
        if (n == 0) break;
        total += n;
        crc = crc_of(crc, std::span(buffer).first(n));
      }
      if (total != entry.size || crc != entry.crc) return false;
    }
    return true;
  }

  // Writes every entry below root, then the stamp. A read failure (checksum, inflate) is
  // damage; a write failure makes the folder Unusable.
  void extract_to(const fs::path& root) const {
    for (const Entry& entry : entries_) {
      std::string_view folder = entry.name;
      if (!entry.folder) folder = folder.substr(0, folder.rfind('/') + 1);
      make_folders(root, folder);
      if (!entry.folder) extract_file(entry, root / path_from_utf8(entry.name));
    }
    std::error_code error;
    platform::OpenFile stamp = platform::create_new_file(root / kStampName, error);
    if (!error)
      error = platform::write_all(
          stamp, {reinterpret_cast<const unsigned char*>(stamp_.data()), stamp_.size()});
    if (const std::error_code closed = platform::close_written(stamp); !error) error = closed;
    if (error) throw unusable(error);
  }

 private:
  void read_entries() {
    const zip_int64_t count = zip_get_num_entries(zip_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      const auto index = static_cast<zip_uint64_t>(i);
      if (zip_stat_index(zip_, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0 ||
          (stat.valid & ZIP_STAT_SIZE) == 0 || (stat.valid & ZIP_STAT_CRC) == 0) {
        throw damaged(zip_strerror(zip_));
      }
      Entry entry{index, stat.name, stat.size, stat.crc, false};
      if (!acceptable_name(entry.name)) throw damaged("条目名称无效：" + entry.name);
      entry.folder = entry.name.ends_with('/');
      entries_.push_back(std::move(entry));
    }
    if (entries_.empty()) throw damaged("压缩包是空的");
  }

  // Makes each folder of `relative` ("web/js/") below root that is not there yet.
  static void make_folders(const fs::path& root, std::string_view relative) {
    for (std::size_t end = relative.find('/'); end != std::string_view::npos;
         end = relative.find('/', end + 1)) {
      const std::error_code error =
          platform::make_private_folder(root / path_from_utf8(relative.substr(0, end)));
      if (error && error != std::errc::file_exists) throw unusable(error);
    }
  }

  static std::string read_stamp(const fs::path& path) {
    std::error_code error;
    std::uint64_t size = 0;
    const platform::OpenFile file = platform::open_plain_file(path, size, error);
    if (error || size > 4096) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    std::span bytes(reinterpret_cast<unsigned char*>(text.data()), text.size());
    while (!bytes.empty()) {
      const std::size_t n = platform::read_some(file, bytes, error);
      if (error || n == 0) return {};
      bytes = bytes.subspan(n);
    }
    return text;
  }

  void extract_file(const Entry& entry, const fs::path& target) const {
    zip_file_t* file = zip_fopen_index(zip_, entry.index, 0);
    if (file == nullptr) throw damaged(entry.name + "：" + zip_strerror(zip_));
    std::error_code write_error;
    platform::OpenFile out = platform::create_new_file(target, write_error);
    std::array<unsigned char, 65536> buffer;
    zip_uint64_t total = 0;
    std::string read_error;
    while (!write_error) {
      const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
      if (n < 0) {
        read_error = zip_file_strerror(file);
        break;
      }
      if (n == 0) break;
      total += static_cast<zip_uint64_t>(n);
      write_error = platform::write_all(out, std::span(buffer).first(static_cast<std::size_t>(n)));
    }
    zip_fclose(file);
    if (const std::error_code closed = platform::close_written(out); !write_error)
      write_error = closed;
    if (!read_error.empty()) throw damaged(entry.name + "：" + read_error);
    if (write_error) throw unusable(write_error);
    if (total != entry.size) throw damaged(entry.name + "：长度不符");
  }

  zip_t* zip_ = nullptr;
  std::vector<Entry> entries_;
  std::string stamp_;
};

// Makes `base` if it is missing and makes sure that it is the user's alone, and that nobody
// else can swap it for a folder of theirs. Nothing about an existing folder is changed, its
// permissions neither: one that fails a check is left to its owner.
void prepare_base(const fs::path& base) {
  std::error_code error;
  if (!fs::is_directory(base.parent_path(), error)) {
    fs::create_directories(base.parent_path(), error);
    if (error) throw unusable(error);
  }
  if (const platform::FolderCheck above = platform::check_folders_above(base); !above.ok())
    throw Unusable(fault_text(above));
  error = platform::make_private_folder(base);
  if (error && error != std::errc::file_exists) throw unusable(error);
  if (const platform::FolderCheck check = platform::check_private_folder(base); !check.ok())
    throw Unusable(fault_text(check));
}

// Whether the copy at `path` can be served as it is. A copy folder that is not the user's alone
// makes the whole base folder unusable: it is not ours to remove.
bool finished_copy(const Archive& archive, const fs::path& path) {
  const platform::FolderCheck check = platform::check_private_folder(path);
  if (check.fault == platform::FolderFault::kMissing) return false;
  if (!check.ok())
    throw Unusable("其中的文件夹 " + path_utf8(path.filename()) + " " + fault_text(check));
  return archive.matches(path);
}

// Removes a folder of ours at the end of its scope unless told to keep it.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFolder() { remove(path_); }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

  static void remove(const fs::path& path) {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }

 private:
  fs::path path_;
};

fs::path unpack_into(const Archive& archive, const fs::path& base, const std::string& name) {
  prepare_base(base);
  const fs::path final_path = base / name;
  if (finished_copy(archive, final_path)) return final_path;

  const fs::path temp_path = base / (".unpacking-" + name + "-" + platform::unique_name_suffix());
  if (const std::error_code error = platform::make_private_folder(temp_path)) throw unusable(error);
  TemporaryFolder temp(temp_path);
  archive.extract_to(temp.path());
  const std::error_code error = platform::rename_folder(temp.path(), final_path);
  if (!error) {
    temp.keep();
    return final_path;
  }
  if (error != std::errc::file_exists) throw unusable(error);
  // Another start got there first, or an earlier copy is incomplete: the finished one wins.
  if (finished_copy(archive, final_path)) return final_path;
  const fs::path stale = base / (".stale-" + name + "-" + platform::unique_name_suffix());
  (void)platform::rename_folder(final_path, stale);
  const std::error_code placed = platform::rename_folder(temp.path(), final_path);
  TemporaryFolder::remove(stale);
  if (!placed) temp.keep();
  if (!placed || finished_copy(archive, final_path)) return final_path;
  throw unusable(placed);
}

}  // namespace

std::vector<fs::path> web_bundle_folders() {
  return platform::user_cache_folders("tavik-lan-control");
}

fs::path unpack_web_bundle(std::span<const unsigned char> bytes,
                           const std::vector<fs::path>& folders) {
  const std::string name =
      "web-" + std::string(APP_VERSION) + "-" + hex(content_hash(bytes) ^ bytes.size());
  // The folder's name already carries the archive's hash; the stamp repeats it with the size.
  const Archive archive(bytes,
                        "tavik-lan-control " + name + " " + std::to_string(bytes.size()) + "\n");
  std::string reasons;
  for (const fs::path& folder : folders) {
    try {
      return unpack_into(archive, folder, name);
    } catch (const Unusable& e) {
      reasons += "\n  " + path_utf8(folder) + "：" + e.what();
    }
  }
  throw WebBundleError("无法解压程序内置的网页资源：下列文件夹都无法写入。" + reasons +
                       "\n请确认磁盘还有空间，并且这些文件夹属于您本人、只有您可以写入；" +
                       platform::user_cache_folder_advice());
}

}  // namespace tavik
