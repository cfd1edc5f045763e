#pragma once
// The request line and header lines of one HTTP request, read by a strict
// parser that works on bytes alone, so that it can be tested and fuzzed
// without sockets.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"

namespace tavik {

// Longest request line (without its line end): longer ones are refused.
inline constexpr std::size_t MAX_REQUEST_LINE_BYTES = 8192;
// Longest header line (without its line end): longer ones are refused.
inline constexpr std::size_t MAX_HEADER_LINE_BYTES = 8192;
// Most header lines in one request: more are refused.
inline constexpr std::size_t MAX_HEADER_COUNT = 100;

struct HeaderField {
  std::string name;   // as sent
  std::string value;  // blanks and tabs around it removed
};

struct RequestHead {
  std::string request_line;  // as received, without its line end
  std::string method;
  std::string target;
  int version_major = 0;
  int version_minor = 0;
  std::vector<HeaderField> headers;  // in the order sent

  // Value of the first header with this name (compared without regard to
  // ASCII case), or nullptr.
  const std::string* header(std::string_view name) const;
};

enum class HeadState {
  incomplete,  // more bytes are needed
  complete,    // head holds the request; consumed counts its bytes
  no_request,  // the peer closed before a whole request line: no reply at all
  refused,     // status and explanation describe the plain error page to send
};

struct HeadResult {
  HeadState state = HeadState::incomplete;
  // When refused: malformed_request, request_line_too_long, header_too_large or
  // version_not_supported, and one sentence for the error page.
  FailureKind refusal = FailureKind::malformed_request;
  std::string explanation;
  std::size_t consumed = 0;  // when complete: bytes up to and including the empty line
  RequestHead head;          // when complete; when refused, request_line as far as known
};

inline HeadResult no_request_result() {
  HeadResult result;
  result.state = HeadState::no_request;
  return result;
}

// Parses the head at the start of bytes. at_eof says that the peer has closed
// its side, so that bytes is all there will ever be. Lines end with CR LF or a
// bare LF; empty lines before the request line are skipped. The method is not
// judged here (501 is the dispatcher's answer) and neither is Content-Length
// (a route answers a bad one with its own JSON reply).
HeadResult parse_request_head(std::string_view bytes, bool at_eof);

}  // namespace tavik
