#include "device/http_reply.hpp"

// GCC 12 reports false positives inside the header-only HTTP parser once it is
// inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/text.hpp"

namespace tavik {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t MAX_REPLY_HEADER_BYTES = 64 * 1024;

using Parser = http::response_parser<http::string_body>;

std::unique_ptr<Parser> new_parser() {
  auto parser = std::make_unique<Parser>();
  parser->body_limit(MAX_REPLY_BODY_BYTES);
  parser->header_limit(MAX_REPLY_HEADER_BYTES);
  parser->eager(true);
  return parser;
}

// "HTTP/1.1 200": version and status code without the reason phrase.
constexpr std::string_view kShortStatusLine = "HTTP/d.d ddd";

// True when `text` could still become the short status line followed by CR.
bool is_short_status_line_start(std::string_view text) {
  if (text.size() > kShortStatusLine.size() + 1) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i == kShortStatusLine.size()) return text[i] == '\r';
    const char want = kShortStatusLine[i];
    if (want == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != want) return false;
  }
  return true;
}

}  // namespace

struct HttpReplyReader::State {
  std::unique_ptr<Parser> parser = new_parser();
  bool status_line_checked = false;
  // Header bytes the parser has taken while the header is not yet whole
  // (its status line); with pending_ they make the header received so far.
  std::string header_taken;
};

HttpReplyReader::HttpReplyReader() : state_(std::make_unique<State>()) {}
HttpReplyReader::~HttpReplyReader() = default;

// Small device servers write "HTTP/1.1 200" without the blank and reason
// phrase; the reader behind us insists on both, so put the blank back. Until
// the line is known to be longer than that, it is held back: the parser
// judges a status line it sees in part, and "HTTP/1.1 200\r" alone is wrong.
bool HttpReplyReader::fix_status_line() {
  if (state_->status_line_checked) return true;
  const auto eol = pending_.find("\r\n");
  if (eol == std::string::npos) {
    if (is_short_status_line_start(pending_)) return false;
    state_->status_line_checked = true;
    return true;
  }
  state_->status_line_checked = true;
  const std::string_view line(pending_.data(), eol);
  if (line.size() == kShortStatusLine.size() && is_short_status_line_start(line)) {
    pending_.insert(eol, " ");
  }
  return true;
}

bool HttpReplyReader::feed(std::string_view bytes) {
  if (done_) return true;
  if (!bytes.empty()) received_any_ = true;
  if (start_.size() < 8) start_.append(bytes.substr(0, 8 - start_.size()));
  pending_.append(bytes);
  return pump();
}

bool HttpReplyReader::pump() {
  for (;;) {
    Parser& parser = *state_->parser;
    if (parser.is_done()) {
      const unsigned status = parser.get().result_int();
      // An interim reply (100 Continue and the like) announces the real one.
      if (status >= 100 && status < 200 && status != 101) {
        if (++interim_replies_ > MAX_INTERIM_REPLIES) {
          throw ReplyParseError(ReplyFault::not_http, "too many interim replies");
        }
        state_ = std::make_unique<State>();
        continue;
      }
      done_ = true;
      pending_.clear();
      return true;
    }
    if (!parser.is_header_done() && !fix_status_line()) return false;
    if (pending_.empty()) return false;
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(pending_.data(), pending_.size()), ec);
    if (!parser.is_header_done()) state_->header_taken.append(pending_, 0, used);
    pending_.erase(0, used);
    if (ec == http::error::need_more) return false;
    if (ec == http::error::body_limit || ec == http::error::header_limit ||
        ec == http::error::buffer_overflow) {
      throw ReplyParseError(ReplyFault::too_large, ec.message());
    }
    if (ec) throw ReplyParseError(ReplyFault::not_http, ec.message());
    if (used == 0 && !parser.is_done()) return false;
  }
}

void HttpReplyReader::finish() {
  if (done_) return;
  if (!received_any_) throw ReplyParseError(ReplyFault::incomplete, "no reply");
  Parser& parser = *state_->parser;
  if (!parser.is_header_done()) {
    // The parser judges header lines early only while everything arrives at
    // once; after one request for more it waits for the whole header. So the
    // header received so far is read once more in one piece, which gives the
    // same verdict however the bytes arrived.
    const std::string header = state_->header_taken + pending_;
    Parser again;
    again.header_limit(MAX_REPLY_HEADER_BYTES);
    boost::beast::error_code ec;
    again.put(boost::asio::buffer(header.data(), header.size()), ec);
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
      throw ReplyParseError(ReplyFault::too_large, ec.message());
    }
    if (ec && ec != http::error::need_more)
      throw ReplyParseError(ReplyFault::not_http, ec.message());
    constexpr std::string_view prefix = "HTTP/";
    const std::size_t n = std::min(prefix.size(), start_.size());
    if (std::string_view(start_).substr(0, n) != prefix.substr(0, n)) {
      throw ReplyParseError(ReplyFault::not_http,
                            "the reply does not start with an HTTP status line");
    }
    throw ReplyParseError(ReplyFault::incomplete, "connection closed inside the header");
  }
  boost::beast::error_code ec;
  parser.put_eof(ec);
  if (ec || !parser.is_done()) {
    throw ReplyParseError(ReplyFault::incomplete, "connection closed inside the body");
  }
  done_ = true;
  pending_.clear();
}

bool HttpReplyReader::header_done() const {
  return state_->parser->is_header_done();
}

HttpReply HttpReplyReader::reply() const {
  const auto& message = state_->parser->get();
  HttpReply out;
  out.status = static_cast<int>(message.result_int());
  out.body = message.body();
  const auto it = message.find(http::field::content_type);
  out.media_type = it == message.end() ? media_type_of(std::nullopt)
                                       : media_type_of(std::string_view(it->value()));
  return out;
}

HttpReply parse_http_reply(std::string_view bytes) {
  HttpReplyReader reader;
  if (!reader.feed(bytes)) reader.finish();
  return reader.reply();
}

std::string media_type_of(std::optional<std::string_view> content_type) {
  if (!content_type) return "text/plain";
  const std::string_view head = content_type->substr(0, content_type->find(';'));
  std::string type = to_lower(trim(head));
  if (std::count(type.begin(), type.end(), '/') != 1) return "text/plain";
  return type;
}

}  // namespace tavik
