#pragma once
// Media types of the front end's files.
#include <string>
#include <string_view>

namespace tavik {

// Content-Type for a file name: its extension looked up without regard to
// case ("application/octet-stream" when unknown), with "; charset=utf-8" for
// text types, JavaScript and JSON.
std::string media_type_for(std::string_view file_name);

}  // namespace tavik
