#pragma once
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/pooled_buffer.hpp"
#include "roster/upload_text_check.hpp"

namespace tavik {

// Roster table: headers, rows (at most 5000), count, has_header.
Json parse_table_file(std::string_view filename, std::string_view data);
// The same table as JSON text, exactly as json_bytes writes it.
std::string table_text(std::string_view filename, std::string_view data);
// The same text, taking over the upload's buffer: UTF-8 text is then read in
// place, other encodings are decoded within it (see room_for_decoding).
// check, when given, has seen all of data (finish() called).
std::string parse_table_upload(std::string_view filename, PooledBuffer&& data,
                               const roster::UploadTextCheck* check = nullptr);
// The upload is read as a workbook rather than as text.
bool names_workbook(std::string_view filename);

}  // namespace tavik
