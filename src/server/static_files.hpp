#pragma once
// The front end's files from the web folder: GET of every path that is not an API path.
#include <string>
#include <string_view>

#include "server/reply.hpp"
#include "server/request.hpp"

namespace tavik {

// The file the request path names in request.web_root ("index.html" for "/"
// and for every path that names no file) with status 200. A path that leads out
// of the folder, a file that cannot be read and a path the file system refuses
// to resolve are thrown as PageFailures; other file-system failures as they come.
Reply serve_static(Request& request);

// The 200 reply for an open file: Content-Type by its name, Cache-Control
// no-cache, Content-Length, then its bytes. Every file reply gets its headers here.
Reply static_file_reply(std::string_view file_name, FileBody file);

// Content-Type for a file name: its extension looked up without regard to
// case ("application/octet-stream" when unknown), with "; charset=utf-8" for
// text types, JavaScript and JSON.
std::string media_type_for(std::string_view file_name);

}  // namespace tavik
