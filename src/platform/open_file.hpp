#pragma once
// A file the program has opened and owns until it closes or hands it on: a descriptor on
// POSIX systems, a HANDLE on Windows, kept as the integer of either.
#include <cstdint>
#include <utility>

namespace tavik::platform {

using NativeFile = std::intptr_t;
inline constexpr NativeFile kNoFile = -1;

class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(NativeFile native) : native_(native) {}
  OpenFile(OpenFile&& other) noexcept : native_(std::exchange(other.native_, kNoFile)) {}
  OpenFile& operator=(OpenFile&& other) noexcept {
    if (this != &other) {
      close();
      native_ = std::exchange(other.native_, kNoFile);
    }
    return *this;
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { close(); }

  bool is_open() const { return native_ != kNoFile; }
  NativeFile native() const { return native_; }
  NativeFile release() { return std::exchange(native_, kNoFile); }
  void close();

 private:
  NativeFile native_ = kNoFile;
};

}  // namespace tavik::platform
