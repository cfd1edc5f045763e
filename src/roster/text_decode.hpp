#pragma once
#include <cstddef>

#include "common/pooled_buffer.hpp"

namespace tavik {

// The room a buffer needs to decode n bytes in place.
std::size_t room_for_decoding(std::size_t n);

// An upload that is not valid UTF-8 decoded to UTF-8, within its own buffer
// when its capacity is room_for_decoding(size): strict GB18030, else UTF-16,
// else UTF-8 with replacement (in a new buffer). The decoded text is never
// larger than the upload by more than half, and the upload itself is not
// kept beside it.
void decode_non_utf8_in_place(PooledBuffer& text);

}  // namespace tavik
