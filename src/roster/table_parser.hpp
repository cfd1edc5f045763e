#pragma once
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/pooled_buffer.hpp"

namespace tavik {

// Roster table: headers, rows (at most 5000), count, has_header.
Json parse_table_file(std::string_view filename, std::string_view data);
// The same table as JSON text, exactly as json_bytes writes it.
std::string table_text(std::string_view filename, std::string_view data);
// The same text, taking over the upload's buffer: UTF-8 text is then read in
// place, other encodings are decoded within it (see room_for_decoding).
std::string parse_table_upload(std::string_view filename, PooledBuffer&& data);

}  // namespace tavik
