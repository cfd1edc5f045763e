#pragma once
// What a text upload's parse needs to know of all its bytes (is it UTF-8, does
// it hold a NUL, its records counted), learnt while the body is still
// arriving: the checks then overlap the client's sending instead of following
// it. A body that has all arrived is judged the same way, by finish() alone.
#include <cstddef>
#include <optional>
#include <string_view>

#include "roster/delimited_text.hpp"

namespace tavik::roster {

class UploadTextCheck {
 public:
  // The body received so far; each call sees the bytes of the one before and more.
  void advance(std::string_view received);
  // The whole body, once it has all arrived.
  void finish(std::string_view body);

  bool valid_utf8() const { return valid_; }
  bool has_nul() const { return nul_at_ != std::string_view::npos; }
  // Where the body's first NUL lies; npos when it holds none.
  std::size_t nul_at() const { return nul_at_; }
  // After finish(), for UTF-8 text without a NUL: its records counted (the
  // text read as the upload's table reads it, after a byte-order mark).
  const RecordCounter* counted() const { return counter_ ? &*counter_ : nullptr; }

 private:
  void check(std::string_view received, std::size_t end);
  void count(std::string_view text, bool final);

  std::optional<RecordCounter> counter_;
  std::size_t checked_ = 0;
  bool valid_ = true;
  std::size_t nul_at_ = std::string_view::npos;
};

}  // namespace tavik::roster
