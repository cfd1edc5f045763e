/*
 * Feeds raw bytes to parse_request_head and checks how it sorts them: a complete head, one that
 * needs more bytes, a connection closed without a request, or a refusal. A table of named cases
 * covers the four states, and refusals are carried on through failure_status to the HTTP status a
 * client would get. Separate tests then look at what a result holds: the parsed fields, the count
 * of consumed bytes and the request line kept after a refusal. The last one cuts a single request
 * at each length to show that the outcome does not depend on how the bytes arrive.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/failure_status.hpp"
#include "server/request_head.hpp"

namespace tavik {
namespace {

struct HeadCase {
  // Becomes the last part of the test's name, so it must be unique in the table and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::string bytes;
  // True when the client will send nothing more. It can change the verdict on the same bytes: a
  // request line plus a Host line without the closing blank line is incomplete while false and
  // refused with 400 when true.
  bool at_eof;
  HeadState state;
  int status;  // for refused
};

std::string long_text(std::size_t n) {
  return std::string(n, 'a');
}

// The names X-0, X-1 and so on are all different, so the count limit is reached without repeated
// headers. The request line does not count towards n: MAX_HEADER_COUNT header lines still pass and
// one more gives 431.
std::string many_headers(std::size_t n) {
  std::string out = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < n; ++i) out += "X-" + std::to_string(i) + ": v\r\n";
  return out + "\r\n";
}

class ParseRequestHead : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ParseRequestHead, Classifies) {
  const HeadCase& c = GetParam();
  const HeadResult r = parse_request_head(c.bytes, c.at_eof);
  // Compared as integers so that a mismatch prints plain numbers.
  EXPECT_EQ(static_cast<int>(r.state), static_cast<int>(c.state));
  if (c.state == HeadState::refused) {
    // The result carries a failure kind, not a status. The GET column serves for every method
    // here, because the kinds raised before a method is known answer alike in both columns.
    EXPECT_EQ(failure_status(r.refusal, Method::get), c.status);
    EXPECT_FALSE(r.explanation.empty());
  }
}

// Ends its own line but not the head, so a case can append header lines directly and one further
// empty line completes it.
const std::string kLine = "GET / HTTP/1.1\r\n";

// The case at the line limit subtracts 14 because "GET /" takes 5 bytes and " HTTP/1.1" takes 9,
// which makes the line exactly MAX_REQUEST_LINE_BYTES long without its line end. The cases named
// before_its_end show that an overlong line is refused as soon as the limit is passed, so a client
// cannot make the buffer grow by withholding the line feed. A flood of blank lines is bounded too,
// but gives 400 rather than 414.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseRequestHead,
    ::testing::Values(
        HeadCase{"plain", kLine + "Host: x\r\n\r\n", false, HeadState::complete, 0},
        HeadCase{"bare_line_feeds", "GET / HTTP/1.0\nHost: x\n\n", false, HeadState::complete, 0},
        HeadCase{"empty_lines_first", "\r\n\r\n" + kLine + "\r\n", false, HeadState::complete, 0},
        HeadCase{"http_0_9_version_number", "GET / HTTP/0.9\r\n\r\n", false, HeadState::complete,
                 0},
        HeadCase{"any_method_token", "BREW /pot HTTP/1.1\r\n\r\n", false, HeadState::complete, 0},
        HeadCase{"bad_content_length_is_not_judged", kLine + "Content-Length: abc\r\n\r\n", false,
                 HeadState::complete, 0},
        HeadCase{"high_bytes_in_target_and_value",
                 "GET /\xE5\x90\x8D HTTP/1.1\r\nX: \xE5\x90\x8D\r\n\r\n", false,
                 HeadState::complete, 0},
        HeadCase{"line_at_limit",
                 "GET /" + long_text(MAX_REQUEST_LINE_BYTES - 14) + " HTTP/1.1\r\n\r\n", false,
                 HeadState::complete, 0},
        HeadCase{"header_count_at_limit", many_headers(MAX_HEADER_COUNT), false,
                 HeadState::complete, 0},
        // Waiting for more.
        HeadCase{"nothing_yet", "", false, HeadState::incomplete, 0},
        HeadCase{"half_a_line", "GET / HT", false, HeadState::incomplete, 0},
        HeadCase{"line_without_end_of_head", kLine + "Host: x\r\n", false, HeadState::incomplete,
                 0},
        HeadCase{"cr_pending", kLine + "Host: x\r\n\r", false, HeadState::incomplete, 0},
        // The client went away before a whole request line: no reply at all.
        HeadCase{"closed_silently", "", true, HeadState::no_request, 0},
        HeadCase{"closed_after_blank_lines", "\r\n\r\n", true, HeadState::no_request, 0},
        HeadCase{"closed_mid_line", "GET / HTTP/1.1", true, HeadState::no_request, 0},
        // Malformed.
        HeadCase{"closed_mid_headers", kLine + "Host: x\r\n", true, HeadState::refused, 400},
        HeadCase{"two_words", "GET /\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"four_words", "GET / x HTTP/1.1\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"double_blank", "GET  / HTTP/1.1\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"lower_case_protocol", "GET / http/1.1\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"version_without_minor", "GET / HTTP/1\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"version_with_letters", "GET / HTTP/1.x\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"version_too_many_digits", "GET / HTTP/1.1000\r\n\r\n", false, HeadState::refused,
                 400},
        HeadCase{"method_with_separator", "GE(T / HTTP/1.1\r\n\r\n", false, HeadState::refused,
                 400},
        HeadCase{"control_byte_in_target", std::string("GET /a\x01 HTTP/1.1\r\n\r\n"), false,
                 HeadState::refused, 400},
        HeadCase{"cr_inside_request_line", "GET /a\rb HTTP/1.1\r\n\r\n", false, HeadState::refused,
                 400},
        HeadCase{"header_without_colon", kLine + "Host x\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"header_with_empty_name", kLine + ": x\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"blank_before_colon", kLine + "Host : x\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"folded_header", kLine + "X: a\r\n  b\r\n\r\n", false, HeadState::refused, 400},
        HeadCase{"nul_in_header_value", kLine + std::string("X: a\0b\r\n\r\n", 11), false,
                 HeadState::refused, 400},
        // Limits.
        HeadCase{"request_line_too_long",
                 "GET /" + long_text(MAX_REQUEST_LINE_BYTES) + " HTTP/1.1\r\n\r\n", false,
                 HeadState::refused, 414},
        HeadCase{"request_line_too_long_before_its_end",
                 "GET /" + long_text(MAX_REQUEST_LINE_BYTES), false, HeadState::refused, 414},
        HeadCase{"header_line_too_long",
                 kLine + "X: " + long_text(MAX_HEADER_LINE_BYTES) + "\r\n\r\n", false,
                 HeadState::refused, 431},
        HeadCase{"header_line_too_long_before_its_end",
                 kLine + "X: " + long_text(MAX_HEADER_LINE_BYTES), false, HeadState::refused, 431},
        HeadCase{"too_many_headers", many_headers(MAX_HEADER_COUNT + 1), false, HeadState::refused,
                 431},
        HeadCase{"blank_lines_without_end", std::string(MAX_REQUEST_LINE_BYTES + 2, '\n'), false,
                 HeadState::refused, 400},
        // Versions 2 and above are refused; 505 wins over a later malformed header.
        HeadCase{"http_2", "GET / HTTP/2.0\r\n\r\n", false, HeadState::refused, 505},
        HeadCase{"http_10", "GET / HTTP/10.0\r\nbroken\r\n\r\n", false, HeadState::refused, 505}),
    [](const ::testing::TestParamInfo<HeadCase>& p) { return std::string(p.param.name); });

TEST(ParseRequestHead, KeepsFieldsAndCountsOnlyTheHead) {
  const std::string bytes =
      "POST /api/device?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-length:  5 \t\r\nX-Empty:\r\n"
      "Content-Length: 9\r\n\r\nhello";
  const HeadResult r = parse_request_head(bytes, false);
  ASSERT_EQ(r.state, HeadState::complete);
  // The five bytes of "hello" stay unconsumed, since they belong to the body.
  EXPECT_EQ(r.consumed, bytes.size() - 5);
  EXPECT_EQ(r.head.request_line, "POST /api/device?x=1 HTTP/1.1");
  EXPECT_EQ(r.head.method, "POST");
  EXPECT_EQ(r.head.target, "/api/device?x=1");
  EXPECT_EQ(r.head.version_major, 1);
  EXPECT_EQ(r.head.version_minor, 1);
  // Both Content-Length headers are kept as separate entries; the choice between them is made on
  // lookup. This is an ASSERT because the next check indexes the list.
  ASSERT_EQ(r.head.headers.size(), 4u);
  EXPECT_EQ(r.head.headers[1].name, "content-length");
  // The first of repeated headers counts; names match without regard to case.
  ASSERT_NE(r.head.header("CONTENT-LENGTH"), nullptr);
  // The first value, 5, is returned rather than the later 9, and the blanks and the tab around it
  // are gone.
  EXPECT_EQ(*r.head.header("CONTENT-LENGTH"), "5");
  ASSERT_NE(r.head.header("x-empty"), nullptr);
  // A header sent with no value yields an empty string, which callers can tell from the null
  // pointer for a header that was not sent.
  EXPECT_EQ(*r.head.header("x-empty"), "");
  EXPECT_EQ(r.head.header("Transfer-Encoding"), nullptr);
}

TEST(ParseRequestHead, RefusalKeepsTheRequestLineForTheLog) {
  EXPECT_EQ(parse_request_head("GET /x HTTP/3.0\r\n\r\n", false).head.request_line,
            "GET /x HTTP/3.0");
  // No line end arrives here, so the kept request line is whatever was received, cut to the limit.
  // A line of three times the limit therefore adds at most MAX_REQUEST_LINE_BYTES to a log entry.
  const HeadResult too_long =
      parse_request_head("GET /" + long_text(3 * MAX_REQUEST_LINE_BYTES), false);
  EXPECT_EQ(too_long.head.request_line.size(), MAX_REQUEST_LINE_BYTES);
}

// Whatever arrives in whatever pieces, the parser never reads past the bytes
// it is given and settles every prefix of a request consistently.
TEST(ParseRequestHead, EveryPrefixIsIncompleteUntilTheEnd) {
  // Mixes a leading blank line, a bare line feed, CRLF ends and a header without a blank after its
  // colon, so that the cuts fall inside each of these forms.
  const std::string bytes = "\r\nPOST /a?b=c HTTP/1.0\r\nA: 1\nB:2\r\n\r\nbody";
  // The 4 is the length of "body"; end is the offset just past the blank line that closes the
  // head.
  const std::size_t end = bytes.size() - 4;
  // The longest prefix here stops between the CR and LF of the closing blank line, which must
  // still count as unfinished.
  for (std::size_t n = 0; n < end; ++n) {
    EXPECT_EQ(parse_request_head(bytes.substr(0, n), false).state, HeadState::incomplete) << n;
  }
  for (std::size_t n = end; n <= bytes.size(); ++n) {
    const HeadResult r = parse_request_head(bytes.substr(0, n), false);
    ASSERT_EQ(r.state, HeadState::complete) << n;
    // Stays the same however much of the body has arrived, and includes the leading blank line, so
    // the caller can take the body from this offset.
    EXPECT_EQ(r.consumed, end);
  }
}

}  // namespace
}  // namespace tavik
