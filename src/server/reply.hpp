#pragma once
// A reply as a value: what a route answers, built whole before its first byte
// is written. The status line, Server and Date are the same for every reply
// and are added when it is written; the rest is here.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.hpp"
#include "platform/open_file.hpp"

namespace tavik {

// An open file whose bytes end a reply (a static file's body). They go from
// the page cache to the socket without passing through the program.
class FileBody {
 public:
  FileBody() = default;
  // Takes ownership of the file; size bytes from its start are sent.
  FileBody(platform::OpenFile file, std::size_t size) : file_(std::move(file)), size_(size) {}

  bool is_open() const { return file_.is_open(); }
  const platform::OpenFile& file() const { return file_; }
  std::size_t size() const { return size_; }

 private:
  platform::OpenFile file_;
  std::size_t size_ = 0;
};

struct Reply {
  int status = 200;
  // Header lines after Server and Date, each ending with CR LF; no empty line.
  std::string headers;
  std::string body;
  // Sent after body; Content-Length counts it.
  FileBody file;
  // A plain error page's short text; the request log gets a line of its own for it.
  std::optional<std::string> page_note;
};

// Content-Type JSON, Cache-Control no-store, Content-Length; the value is
// encoded here, so an encoding failure is thrown before anything is sent.
Reply json_reply(const Json& value, int status = 200);
// The same for JSON text that is already encoded.
Reply json_text_reply(std::string text, int status = 200);
// {"ok":false,"error":failure.what()}.
Reply error_json_reply(const std::exception& failure, int status);
// The HTTP layer's plain HTML error page.
Reply error_page_reply(int status, std::string_view explanation);

// "TavikLANControl/{APP_VERSION}" and the HTTP layer's own product token.
std::string server_header_value();

// Standard reason phrase of a status code ("" for codes without one).
std::string_view reason_phrase(int status);

// "HTTP/1.0 {status} {reason}", Server and Date, each line with CR LF.
std::string reply_head_start(int status);

// The whole head of a reply: reply_head_start, its headers, the empty line.
std::string reply_head(const Reply& reply);

// HTML document naming the status, its reason and the explanation.
std::string error_page_body(int status, std::string_view explanation);

}  // namespace tavik
