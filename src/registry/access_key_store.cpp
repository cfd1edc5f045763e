#include "registry/access_key_store.hpp"

#include <array>

#include "common/clock.hpp"
#include "common/convert.hpp"
#include "common/durable_file.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "platform/owner_only.hpp"
#include "platform/random_bytes.hpp"
#include "platform/system_error.hpp"
#include "registry/document_file.hpp"

namespace tavik {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

constexpr std::string_view kFileName = "access_key.json";

}  // namespace

std::string new_access_key() {
  std::array<unsigned char, 16> bytes{};
  platform::random_bytes(bytes.data(), bytes.size());
  std::string key;
  key.reserve(ACCESS_KEY_CHARS);
  // Base64 of 128 bits: 21 full sextets and 2 bits left over in the last one.
  unsigned bits = 0;
  int held = 0;
  for (const unsigned char byte : bytes) {
    bits = (bits << 8) | byte;
    held += 8;
    while (held >= 6) {
      held -= 6;
      key.push_back(kAlphabet[(bits >> held) & 0x3F]);
    }
  }
  if (held > 0) key.push_back(kAlphabet[(bits << (6 - held)) & 0x3F]);
  return key;
}

bool is_access_key(std::string_view text) {
  if (text.size() != ACCESS_KEY_CHARS) return false;
  for (const char c : text) {
    if (!is_key_char(c)) return false;
  }
  return true;
}

bool same_access_key(std::string_view presented, std::string_view key) {
  // The length of a key is no secret; its characters are.
  if (presented.size() != key.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ key[i]);
  }
  // The volatile read keeps the compiler from ending the loop early.
  const volatile unsigned char result = difference;
  return result == 0;
}

AccessKeyStore::AccessKeyStore(const std::filesystem::path& data_root, bool renew)
    : folder_(data_root / "private"), file_(folder_ / std::string(kFileName)) {
  // A replaced key must be refused from the first request on; otherwise the
  // key is read (or made) when first needed, so that a program only ever
  // used from this computer leaves its data folder as it was.
  if (renew) {
    std::lock_guard guard(lock_);
    make_key();
  }
}

void AccessKeyStore::make_key() {
  loaded_ = true;
  key_ = new_access_key();
  try {
    write(key_);
  } catch (const std::exception& e) {
    notice_ = std::string("注意：访问密钥无法保存（") + e.what() +
              "），本次运行期间有效，下次启动会换用新的密钥";
  }
}

void AccessKeyStore::load() {
  if (loaded_) return;
  if (const auto bytes = read_whole_file(file_)) {
    try {
      const Json document = parse_document(*bytes);
      const std::string stored = text_of_member(document, "key");
      if (is_access_key(stored)) {
        key_ = stored;
        loaded_ = true;
        return;
      }
    } catch (const std::exception&) {
      // Replaced below: a key nobody can read protects nothing.
    }
    make_key();
    if (notice_.empty()) {
      notice_ = "注意：访问密钥文件 private/" + std::string(kFileName) +
                " 无法读取，已换用新的访问密钥；手机需要重新扫码";
    }
    return;
  }
  make_key();
}

std::string AccessKeyStore::key() {
  std::lock_guard guard(lock_);
  load();
  return key_;
}

std::string AccessKeyStore::notice() const {
  std::lock_guard guard(lock_);
  return notice_;
}

std::string AccessKeyStore::replace() {
  std::string fresh = new_access_key();
  std::lock_guard guard(lock_);
  write(fresh);
  loaded_ = true;
  key_ = fresh;
  return fresh;
}

void AccessKeyStore::write(const std::string& key) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(folder_, ec);
  if (!fs::exists(status)) {
    fs::create_directories(folder_, ec);
    if (ec) throw InternalFailure("无法创建文件夹 private（" + ec.message() + "）");
  } else if (!fs::is_directory(status)) {
    // A link could lead anywhere, and a file stands in the folder's place.
    throw InternalFailure("数据文件夹中的 private 不是一个文件夹");
  }
  // Only the user may open the folder, so the key is never readable by
  // others, not even for the moment the new file exists before its own
  // permissions are narrowed (on Windows it inherits the folder's).
  if (const std::error_code denied =
          platform::restrict_to_user(folder_, platform::EntryKind::kFolder))
    throw InternalFailure("无法限制文件夹 private 的权限（" +
                          platform::error_text(static_cast<platform::SystemError>(denied.value())) +
                          "）");
  Json document = Json::object();
  document["version"] = 1;
  document["key"] = key;
  document["created_at"] = timestamp_text();
  write_file_durably(file_, folder_ / "access_key.tmp", json_indented(document),
                     "无法保存访问密钥：");
  // The folder keeps others out already; a failure here leaves the key as safe.
  (void)platform::restrict_to_user(file_, platform::EntryKind::kFile);
}

}  // namespace tavik
