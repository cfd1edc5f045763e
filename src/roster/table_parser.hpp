#pragma once
#include <string>
#include <string_view>

#include "common/pooled_buffer.hpp"
#include "roster/upload_text_check.hpp"

namespace tavik {

// An upload as a roster table's JSON text: headers, rows (at most 5000),
// count, has_header. It takes over the upload's buffer: UTF-8 text is read in
// place, other encodings are decoded within it (see room_for_decoding).
// check, when given, has seen all of data (finish() called); without it the
// whole upload is checked here.
std::string parse_table_upload(std::string_view filename, PooledBuffer&& data,
                               const roster::UploadTextCheck* check = nullptr);
// The upload is read as a workbook rather than as text.
bool names_workbook(std::string_view filename);

}  // namespace tavik
