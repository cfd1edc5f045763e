#include "roster/upload_text_check.hpp"

#include <unicode/utf8.h>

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
  check(received, cut);
  if (valid_ && !has_nul()) count(received.substr(0, checked_), false);
}

void UploadTextCheck::finish(std::string_view body) {
  if (valid_ && body.size() > checked_) check(body, body.size());
  checked_ = body.size();
  if (valid_ && !has_nul()) {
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
    if (dialect_sample(body).size() == body.size() && !final) return;
    counter_.emplace(text_dialect(body));
  }
  counter_->feed(body, final);
}

// The bytes of received from checked_ up to end.
void UploadTextCheck::check(std::string_view received, std::size_t end) {
  const std::string_view piece = received.substr(checked_, end - checked_);
  valid_ = valid_ && is_valid_utf8(piece);
  if (!has_nul()) {
    const std::size_t at = find_nul(piece);
    if (at != std::string_view::npos) nul_at_ = checked_ + at;
  }
  checked_ = end;
}

}  // namespace tavik::roster
