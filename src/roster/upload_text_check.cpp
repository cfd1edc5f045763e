#include "roster/upload_text_check.hpp"

#include <unicode/utf8.h>

#include <cstring>

#include "common/text.hpp"

namespace tavik::roster {

void UploadTextCheck::advance(std::string_view received) {
  if (!valid_ || received.size() <= checked_) return;
  // Pieces end before a byte that begins a character, so that no character
  // is cut: the pieces are then valid exactly when the whole is. Valid UTF-8
  // has at most three continuation bytes in a row.
  std::size_t cut = received.size();
  const std::size_t lowest = cut > checked_ + 4 ? cut - 4 : checked_;
  while (cut > lowest && U8_IS_TRAIL(received[cut - 1])) --cut;
  if (cut > lowest) {
    --cut;  // the character that begins there may still be incomplete
  } else if (received.size() - checked_ >= 4) {
    valid_ = false;  // four continuation bytes in a row
    return;
  }
  if (cut <= checked_) return;
  check(received.substr(checked_, cut - checked_));
  checked_ = cut;
  if (valid_ && !has_nul_) count(received.substr(0, checked_), false);
}

void UploadTextCheck::finish(std::string_view body) {
  if (valid_ && body.size() > checked_) check(body.substr(checked_));
  checked_ = body.size();
  if (valid_ && !has_nul_) {
    count(body, true);
  } else {
    counter_.reset();
  }
}

void UploadTextCheck::count(std::string_view text, bool final) {
  if (text.size() < 3 && !final) return;  // a byte-order mark may yet come
  const std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  if (!counter_) {
    // The dialect is the one the whole text gives once the sample is complete.
    const std::string_view sample = dialect_sample(body);
    if (sample.size() == body.size() && !final) return;
    counter_.emplace(detect_dialect(sample, sample.size() < body.size()).value_or(Dialect{}));
  }
  counter_->feed(body, final);
}

void UploadTextCheck::check(std::string_view piece) {
  valid_ = valid_ && is_valid_utf8(piece);
  has_nul_ = has_nul_ || std::memchr(piece.data(), '\0', piece.size()) != nullptr;
}

}  // namespace tavik::roster
