#pragma once
// A whole file read as the roster table route reads an upload, for tests that
// state what a file gives: its table as JSON text or as a tree, and its text
// decoded.
#include <cstring>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/pooled_buffer.hpp"
#include "common/text.hpp"
#include "roster/table_parser.hpp"
#include "roster/text_decode.hpp"

namespace tavik {

// A copy of data in an upload buffer with room to decode it in place.
inline PooledBuffer upload_buffer(std::string_view data) {
  PooledBuffer upload(room_for_decoding(data.size()));
  if (!data.empty()) std::memcpy(upload.data(), data.data(), data.size());
  upload.set_size(data.size());
  return upload;
}

// The table's JSON text, as the route sends it after {"ok":true,.
inline std::string table_text(std::string_view filename, std::string_view data) {
  return parse_table_upload(filename, upload_buffer(data));
}

inline Json parse_table_file(std::string_view filename, std::string_view data) {
  return parse_json_text(table_text(filename, data));
}

// Strict UTF-8 (one BOM removed), else what decode_non_utf8_in_place gives:
// strict GB18030, UTF-16, else UTF-8 with replacement.
inline std::string decode_text_file(std::string_view data) {
  if (is_valid_utf8(data)) {
    if (data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
    return std::string(data);
  }
  PooledBuffer text = upload_buffer(data);
  decode_non_utf8_in_place(text);
  return std::string(text.view());
}

}  // namespace tavik
