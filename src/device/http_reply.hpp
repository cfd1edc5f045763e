#pragma once
// Reading a device's HTTP reply from raw bytes, independent of any socket, so
// that the same code serves the client and can be fed arbitrary input.
#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "device/http_client.hpp"

namespace tavik {

// Why a byte stream is no usable reply.
enum class ReplyFault {
  incomplete,  // the stream ended before the reply was whole (or held nothing at all)
  not_http,    // the bytes are not an HTTP/1.x reply
  too_large,   // header or body beyond what a device ever sends
};

class ReplyParseError : public std::runtime_error {
 public:
  ReplyParseError(ReplyFault fault, const std::string& detail)
      : std::runtime_error(detail), fault_(fault) {}
  ReplyFault fault() const noexcept { return fault_; }

 private:
  ReplyFault fault_;
};

// Largest reply body accepted; device documents are a few hundred bytes.
inline constexpr std::size_t MAX_REPLY_BODY_BYTES = 1024 * 1024;

// Most interim 1xx replies skipped before the final one: a device sends one
// at most, and an endless stream of them would never end the exchange.
inline constexpr int MAX_INTERIM_REPLIES = 4;

// Incremental reader: bytes are fed as they arrive; replies framed by
// Content-Length, chunked transfer coding or the end of the connection are
// all understood. Up to MAX_INTERIM_REPLIES interim 1xx replies are skipped;
// more are not_http.
class HttpReplyReader {
 public:
  HttpReplyReader();
  ~HttpReplyReader();
  HttpReplyReader(const HttpReplyReader&) = delete;
  HttpReplyReader& operator=(const HttpReplyReader&) = delete;

  // True once a whole final reply has been read; bytes after it are ignored.
  // Throws ReplyParseError for bytes that are not HTTP or are too large.
  bool feed(std::string_view bytes);
  // The peer closed the connection: completes a reply whose body runs to the
  // end of the connection, or throws ReplyParseError(incomplete).
  void finish();
  bool done() const { return done_; }
  bool received_any() const { return received_any_; }
  // True once the header of the final reply has been read whole.
  bool header_done() const;
  // The reply; only valid once done().
  HttpReply reply() const;

 private:
  bool pump();
  bool fix_status_line();  // false while the status line may still need mending

  struct State;
  std::unique_ptr<State> state_;
  std::string pending_;
  std::string start_;  // the first bytes of the stream, for telling HTTP from anything else
  int interim_replies_ = 0;
  bool done_ = false;
  bool received_any_ = false;
};

// The whole byte stream of one connection, up to its end, as one reply.
HttpReply parse_http_reply(std::string_view bytes);

// Content-Type up to the first ";", trimmed and lower-cased; "text/plain" when
// the header is absent or that text does not hold exactly one "/".
std::string media_type_of(std::optional<std::string_view> content_type);

}  // namespace tavik
