#pragma once
// Bytes from the operating system's cryptographic random source, for secrets that must not be
// guessed (the access key). Never a seeded generator of the program's own.
#include <cstddef>

namespace tavik::platform {

// Fills the buffer; throws std::runtime_error when the source cannot be read.
void random_bytes(unsigned char* out, std::size_t size);

}  // namespace tavik::platform
