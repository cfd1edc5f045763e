#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/pooled_buffer.hpp"

namespace tavik {

// Strict UTF-8 (one BOM removed), strict GB18030, UTF-16, else UTF-8 with replacement.
std::string decode_text_file(std::string_view data);

// The room a buffer needs to decode n bytes in place.
std::size_t room_for_decoding(std::size_t n);

// The same for an upload that is not valid UTF-8, decoded within its own
// buffer when its capacity is room_for_decoding(size): GB18030, else UTF-16,
// else UTF-8 with replacement (in a new buffer). The decoded text is never
// larger than the upload by more than half, and the upload itself is not
// kept beside it.
void decode_non_utf8_in_place(PooledBuffer& text);

}  // namespace tavik
