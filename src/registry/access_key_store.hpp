#pragma once
// The access key that every client but this computer must show: kept in
// data/private/access_key.json, a folder only the user may open, so that it
// and the cookies given for it survive a restart.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tavik {

// 16 random bytes (128 bits) as 22 characters of URL-safe Base64 without padding:
// A–Z, a–z, 0–9, "-" and "_".
inline constexpr std::size_t ACCESS_KEY_CHARS = 22;

// A fresh key from the operating system's random source.
std::string new_access_key();

// Whether the text has the form of a key (length and alphabet).
bool is_access_key(std::string_view text);

// Equality of a presented text with the key in time that does not depend on
// where they first differ, so that a client cannot find the key character by
// character from how long refusals take.
bool same_access_key(std::string_view presented, std::string_view key);

class AccessKeyStore {
 public:
  // The key of data_root/private/access_key.json, read when first asked for;
  // made and written there when there is none or it cannot be read, and at
  // once when renew is set. A key that cannot be written is used for this
  // run only; notice() says so.
  explicit AccessKeyStore(const std::filesystem::path& data_root, bool renew = false);

  std::string key();
  // Replaces the key: the new one is on disk before it takes effect, so the
  // old key and every cookie given for it stop working now and after a
  // restart. Throws InternalFailure (nothing changed) when it cannot be written.
  std::string replace();

  // One line for the banner when the key could not be read or kept; else empty.
  std::string notice() const;

 private:
  void load();
  void make_key();
  void write(const std::string& key) const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  mutable std::mutex lock_;
  bool loaded_ = false;
  std::string key_;
  std::string notice_;
};

}  // namespace tavik
