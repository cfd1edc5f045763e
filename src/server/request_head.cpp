/*
 * Turns the bytes received so far into a request head, a refusal or a call for more.
 * parse_request_head keeps nothing between calls: after an incomplete result, the next call must
 * pass the same bytes again from their start, with the new ones added. It splits and checks the
 * request line first, then collects header lines until an empty one. Refusals go through refuse,
 * which carries along as much of the request line as is known.
 */
#include "server/request_head.hpp"

#include "common/ascii.hpp"

namespace tavik {

namespace {

// Blanks, the colon, controls and bytes from 0x80 up are not token characters, so a header written
// "Host : x" is refused for the blank in its name.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// The parameter is unsigned on purpose: as a signed char, bytes from 0x80 up would be negative and
// count as controls.
bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

HeadResult refuse(FailureKind kind, std::string explanation, std::string_view request_line = {}) {
  HeadResult r;
  r.state = HeadState::refused;
  r.refusal = kind;
  r.explanation = std::move(explanation);
  r.head.request_line = std::string(request_line);
  return r;
}

// A line that has not seen its line feed yet is too long once it cannot fit
// the limit even after its CR is taken off.
bool partial_line_too_long(std::string_view partial, std::size_t limit) {
  if (partial.size() <= limit) return false;
  // With a limit of 8192, 8193 bytes ending in CR may still become a line of 8192 once the LF
  // arrives; 8193 bytes with another ending cannot.
  return !(partial.size() == limit + 1 && partial.back() == '\r');
}

// "HTTP/" digits "." digits, at most three digits each.
bool parse_version(std::string_view text, int& major, int& minor) {
  if (!text.starts_with("HTTP/")) return false;
  text.remove_prefix(5);
  auto number = [&text](int& out) {
    std::size_t n = 0;
    int value = 0;
    // Reading up to a fourth digit lets the check below refuse "1000", and the bound keeps value
    // from overflowing on a long run of digits.
    while (n < text.size() && n < 4 && text[n] >= '0' && text[n] <= '9') {
      value = value * 10 + (text[n] - '0');
      ++n;
    }
    if (n == 0 || n > 3) return false;
    out = value;
    text.remove_prefix(n);
    return true;
  };
  if (!number(major)) return false;
  if (text.empty() || text.front() != '.') return false;
  text.remove_prefix(1);
  if (!number(minor)) return false;
  // Anything left over, as in "HTTP/1.1x", makes the version malformed.
  return text.empty();
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

const std::string* RequestHead::header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (equals_ignoring_case(field.name, name)) return &field.value;
  }
  return nullptr;
}

HeadResult parse_request_head(std::string_view bytes, bool at_eof) {
  std::size_t pos = 0;

  // Request line, after any empty lines (tolerated before it, but only as many
  // bytes of them as a request line may have).
  std::string_view line;
  for (;;) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      const std::string_view partial = bytes.substr(pos);
      // Tested before at_eof, so an overlong line is refused even when the peer has closed.
      if (partial_line_too_long(partial, MAX_REQUEST_LINE_BYTES)) {
        return refuse(FailureKind::request_line_too_long, "请求行过长。",
                      partial.substr(0, MAX_REQUEST_LINE_BYTES));
      }
      if (at_eof) return no_request_result();
      return HeadResult{};
    }
    line = bytes.substr(pos, lf - pos);
    // One CR at most is taken off; a second one stays in the line and fails the version check.
    if (line.ends_with('\r')) line.remove_suffix(1);
    pos = lf + 1;
    if (!line.empty()) break;
    // pos counts the empty lines read so far: 4096 CR LF pairs make 8192 and pass, one more is
    // refused. This keeps a stream of empty lines from going on without end.
    if (pos > MAX_REQUEST_LINE_BYTES)
      return refuse(FailureKind::malformed_request, "请求行之前的空行过多。");
  }
  // The check on partial lines does not cover a long line that arrives together with its line
  // feed.
  if (line.size() > MAX_REQUEST_LINE_BYTES) {
    return refuse(FailureKind::request_line_too_long, "请求行过长。",
                  line.substr(0, MAX_REQUEST_LINE_BYTES));
  }

  const std::size_t sp1 = line.find(' ');
  // npos is handed on as it is, because npos + 1 would wrap to 0 and search from the start.
  const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return refuse(FailureKind::malformed_request, "请求行格式错误。", line);
  }
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string_view version = line.substr(sp2 + 1);
  // Two blanks alone do not prove three parts: "GET  HTTP/1.1" has an empty target.
  if (method.empty() || target.empty())
    return refuse(FailureKind::malformed_request, "请求行格式错误。", line);
  for (char c : method) {
    if (!is_tchar(static_cast<unsigned char>(c)))
      return refuse(FailureKind::malformed_request, "请求方法格式错误。", line);
  }
  for (char c : target) {
    if (is_control(static_cast<unsigned char>(c)))
      return refuse(FailureKind::malformed_request, "请求目标含有控制字符。", line);
  }
  int major = 0;
  int minor = 0;
  if (!parse_version(version, major, minor))
    return refuse(FailureKind::malformed_request, "HTTP 版本格式错误。", line);
  if (major >= 2)
    return refuse(FailureKind::version_not_supported, "服务器只支持 HTTP/1.x。", line);

  HeadResult result;
  RequestHead& head = result.head;
  head.request_line = std::string(line);
  head.method = std::string(method);
  head.target = std::string(target);
  head.version_major = major;
  head.version_minor = minor;

  for (;;) {
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      if (partial_line_too_long(bytes.substr(pos), MAX_HEADER_LINE_BYTES)) {
        return refuse(FailureKind::header_too_large, "请求头的某一行过长。", line);
      }
      // The request line is known by now, so a peer that closes here gets an error page, unlike
      // one that closes earlier.
      if (at_eof) return refuse(FailureKind::malformed_request, "请求头不完整。", line);
      // A fresh result is returned, so the half-filled head never reaches the caller.
      return HeadResult{};
    }
    std::string_view field = bytes.substr(pos, lf - pos);
    if (field.ends_with('\r')) field.remove_suffix(1);
    pos = lf + 1;
    if (field.empty()) break;
    if (field.size() > MAX_HEADER_LINE_BYTES)
      return refuse(FailureKind::header_too_large, "请求头的某一行过长。", line);
    // Tested before the line is added: the 100th header is kept and the 101st refused.
    if (head.headers.size() >= MAX_HEADER_COUNT)
      return refuse(FailureKind::header_too_large, "请求头的行数过多。", line);
    if (field.front() == ' ' || field.front() == '\t') {
      return refuse(FailureKind::malformed_request, "请求头不支持折行。", line);
    }
    const std::size_t colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return refuse(FailureKind::malformed_request, "请求头格式错误。", line);
    const std::string_view name = field.substr(0, colon);
    for (char c : name) {
      if (!is_tchar(static_cast<unsigned char>(c)))
        return refuse(FailureKind::malformed_request, "请求头名称格式错误。", line);
    }
    // Only the first colon separates, so "Host: desk:8080" gives the value "desk:8080".
    const std::string_view value = trim_blanks(field.substr(colon + 1));
    for (char c : value) {
      if (c != '\t' && is_control(static_cast<unsigned char>(c))) {
        return refuse(FailureKind::malformed_request, "请求头的值含有控制字符。", line);
      }
    }
    head.headers.push_back(HeaderField{std::string(name), std::string(value)});
  }

  result.state = HeadState::complete;
  // pos already stands after the empty line, so whatever follows the head starts at this offset.
  result.consumed = pos;
  return result;
}

}  // namespace tavik
