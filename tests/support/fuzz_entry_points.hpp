#pragma once
// The fuzzing entry points, shared by the libFuzzer harnesses in fuzz/
// and by tests/unit/fuzz_regression_test.cpp, which replays the committed
// inputs under the sanitizer build. Each entry point feeds one input to a
// reader of untrusted bytes. The reader's own failures (tavik::Failure) are
// expected answers to bad input; anything else that escapes, and every
// broken promise that the checks below catch, is a finding.
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/request_log.hpp"
#include "common/failure.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "device/http_client.hpp"
#include "device/http_reply.hpp"
#include "roster/table_parser.hpp"
#include "roster/text_decode.hpp"
#include "roster/upload_text_check.hpp"
#include "roster/xml_part_parser.hpp"
#include "server/connection.hpp"
#include "server/failure_status.hpp"
#include "server/handler.hpp"
#include "server/origin.hpp"
#include "server/reply.hpp"
#include "server/request.hpp"
#include "server/request_head.hpp"
#include "server/request_target.hpp"
#include "server/server.hpp"
#include "support/xlsx_matrix.hpp"

namespace tavik::fuzz {

// A reader broke one of its promises: not one of its own failures, a bug.
class OracleViolation : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

inline void check(bool ok, const char* promise) {
  if (!ok) throw OracleViolation(promise);
}

// Failures reach the user as the error reply: the message must be text.
inline void check_failure(const Failure& failure) {
  check(is_valid_utf8(failure.what()), "failure message is valid UTF-8");
  check(failure.what()[0] != '\0', "failure message is not empty");
}

// ---- request head, request target, query, origin -------------------------

inline bool same_result(const HeadResult& a, const HeadResult& b) {
  if (a.state != b.state) return false;
  if (a.state == HeadState::refused) return a.refusal == b.refusal;
  if (a.state != HeadState::complete) return true;
  if (a.consumed != b.consumed || a.head.request_line != b.head.request_line ||
      a.head.headers.size() != b.head.headers.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.head.headers.size(); ++i) {
    if (a.head.headers[i].name != b.head.headers[i].name ||
        a.head.headers[i].value != b.head.headers[i].value) {
      return false;
    }
  }
  return true;
}

// The same bytes through the connection's incremental reader, over a socket
// pair whose far end has said everything.
inline HeadResult read_head_over_socket(std::string_view bytes, std::string* body_out) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  const int buffer = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fds[0], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  ConnectionLimits limits;
  limits.head_seconds = 2.0;
  limits.body_idle_seconds = 2.0;
  Connection connection(fds[1], "127.0.0.1", 1, limits);
  HeadResult result = connection.read_head();
  if (result.state == HeadState::complete && body_out != nullptr) {
    *body_out = connection.read_body(64 * 1024);
  }
  ::close(fds[0]);
  return result;
}

// A web folder with a few files and, beside it, a file that no request may
// ever reach. Made once per process, removed at exit.
class StaticSite {
 public:
  static constexpr std::string_view kSecret = "SECRET-OUTSIDE-THE-WEB-FOLDER";

  StaticSite() : dir_(make_dir()), web_(dir_ / "web"), store_(dir_ / "data" / "devices.json") {
    std::filesystem::create_directories(web_ / "sub");
    write(web_ / "index.html", "<!doctype html><title>index</title>");
    write(web_ / "a.txt", "a");
    write(web_ / "sub" / "b.css", "b{}");
    write(dir_ / "secret.txt", std::string(kSecret));
    write(dir_ / "web2.txt", std::string(kSecret));
  }
  ~StaticSite() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  StaticSite(const StaticSite&) = delete;
  StaticSite& operator=(const StaticSite&) = delete;

  DeviceStore& store() { return store_; }
  const std::filesystem::path& web() const { return web_; }

 private:
  static std::filesystem::path make_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavik-fuzz-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    return pattern;
  }
  static void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  std::filesystem::path dir_;
  std::filesystem::path web_;
  DeviceStore store_;
};

inline StaticSite& static_site() {
  static StaticSite site;
  return site;
}

// The whole exchange of one connection over a socket pair: the request, then
// everything the server writes until it closes.
inline std::string serve_over_socket(std::string_view request) {
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  const int buffer = 1 << 20;
  ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fds[0], request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fds[0], SHUT_WR);
  {
    ConnectionLimits limits;
    limits.head_seconds = limits.body_idle_seconds = limits.write_idle_seconds = 2.0;
    limits.linger_seconds = limits.linger_idle_seconds = 0.5;
    Connection connection(fds[1], "127.0.0.1", 1, limits);
    serve_connection(connection, static_site().store(), static_site().web());
  }
  std::string reply;
  char chunk[16384];
  for (ssize_t n; (n = ::recv(fds[0], chunk, sizeof chunk, 0)) > 0;) {
    reply.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  return reply;
}

inline void request_head(std::string_view input) {
  const HeadResult whole = parse_request_head(input, true);
  check(whole.state != HeadState::incomplete, "a closed stream is never incomplete");

  // The connection parses after each line feed without knowing whether more
  // comes: an early answer must be the final one.
  std::size_t tried = 0;
  for (std::size_t lf = input.find('\n'); lf != std::string_view::npos && tried < 64;
       lf = input.find('\n', lf + 1), ++tried) {
    const HeadResult early = parse_request_head(input.substr(0, lf + 1), false);
    check(early.state != HeadState::no_request, "an open stream is never over");
    if (early.state != HeadState::incomplete) {
      check(same_result(early, whole), "an early answer is the final answer");
    }
  }
  const HeadResult open = parse_request_head(input, false);
  if (open.state != HeadState::incomplete) check(same_result(open, whole), "open or closed agree");

  if (input.size() <= 256 * 1024) {
    std::string body;
    const HeadResult read = read_head_over_socket(input, &body);
    check(same_result(read, whole), "the connection reads what the parser reads");
    if (read.state == HeadState::complete) {
      check(input.substr(whole.consumed).starts_with(body), "the body follows the head");
    }
  }

  if (whole.state == HeadState::refused) {
    const int status = failure_status(whole.refusal, Method::get);
    check(status == 400 || status == 414 || status == 431 || status == 505, "refusal status");
    check(whole.head.request_line.size() <= MAX_REQUEST_LINE_BYTES, "refused line bounded");
    const std::string page = error_page_body(status, whole.explanation);
    check(!page.empty(), "error page");
  }
  if (whole.state != HeadState::complete) return;

  const RequestHead& head = whole.head;
  check(!head.method.empty() && !head.target.empty(), "method and target");
  check(head.request_line.find_first_of("\r\n") == std::string::npos, "one request line");
  check(head.headers.size() <= MAX_HEADER_COUNT, "header count");
  const std::string logged = reply_log_message(head.request_line, 200);
  check(logged.find_first_of("\r\n") == std::string::npos, "log line cannot be forged");

  const RequestTarget target = split_request_target(head.target);
  check(target.path.find_first_of("?#") == std::string::npos, "path stops at ? and #");
  for (const auto& [name, values] : target.query.entries()) {
    check(is_valid_utf8(name), "query name is UTF-8");
    check(!values.empty(), "present names have values");
    for (const std::string& value : values) {
      check(!value.empty(), "empty values are absent");
      check(is_valid_utf8(value), "query value is UTF-8");
    }
    check(target.query.first(name) == values.front(), "first value");
  }

  if (const std::string* length = head.header("Content-Length")) (void)parse_integer_text(*length);

  // The whole request through the server, where no route can reach a device
  // or the network: static files, refused methods, and GET routes other than
  // the host's own addresses. POST routes talk to devices and are left out.
  const bool api = target.path.starts_with("/api/");
  if (head.method != "POST" && !(head.method == "GET" && api && target.path != "/api/devices")) {
    const std::string reply = serve_over_socket(input);
    check(reply.starts_with("HTTP/1.0 "), "every request gets a reply");
    // (Unless the request names the secret itself, which an error page may echo:
    // the fuzzer learns the text from this very comparison.)
    if (input.find(StaticSite::kSecret) == std::string_view::npos) {
      check(reply.find(StaticSite::kSecret) == std::string::npos, "no file outside web/ is served");
    }
    if (head.method != "GET") check(reply.starts_with("HTTP/1.0 501 "), "other methods get 501");
  }

  const auto refusal = cross_site_refusal(head);
  if (head.header("Origin") == nullptr) check(!refusal, "no Origin, no refusal");
  if (const std::string* host = head.header("Host")) {
    // The front end's own origin is never refused.
    if (host->find_first_of("/?#@ ") == std::string::npos) {
      const bool own = same_origin("http://" + *host, *host);
      const bool upper = same_origin("HTTP://" + *host, *host);
      check(own == upper, "scheme case does not matter");
    }
  }
}

// ---- JSON request bodies and device documents ------------------------------

inline void json_body(std::string_view input) {
  try {
    const Json value = parse_json_request_body(input);
    check(value.is_object(), "a body is an object");
    const std::string encoded = json_bytes(value);
    check(is_valid_utf8(encoded), "replies are UTF-8");
    check(parse_json_request_body(encoded) == value, "a reply reads back as the same value");
  } catch (const Failure& failure) {
    check(failure.kind() == FailureKind::input, "body failures are input failures");
    check_failure(failure);
  }
  try {
    const Json document = decode_json(input);
    check(document.is_object(), "device documents are objects");
    check(is_valid_utf8(json_bytes(document)), "device documents encode as UTF-8");
  } catch (const Failure& failure) {
    check(failure.kind() == FailureKind::input, "device JSON failures are input failures");
    check_failure(failure);
  }
}

// ---- roster: XLSX and delimited text ---------------------------------------

// A workbook of stored (uncompressed) members, written by the archive library.
inline std::string stored_zip(
    const std::vector<std::pair<const char*, std::string_view>>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  check(buffer != nullptr, "zip buffer");
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  check(archive != nullptr, "zip open");
  for (const auto& [name, data] : members) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
    check(index >= 0, "zip add");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  check(zip_close(archive) == 0, "zip close");
  std::string out;
  check(zip_source_open(buffer) == 0, "zip reopen");
  char chunk[4096];
  for (zip_int64_t n; (n = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) {
    out.append(chunk, static_cast<std::size_t>(n));
  }
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// An input that starts like a ZIP archive is read as one. Anything else is
// the shared strings part, a NUL byte and the sheet part, packed into a
// stored archive here: mutations of a real archive mostly break its CRCs and
// never reach the XML walk.
inline void xlsx(std::string_view input) {
  std::string packed;
  if (!input.starts_with("PK")) {
    const std::size_t nul = input.find('\0');
    const std::string_view shared =
        nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
    const std::string_view sheet = nul == std::string_view::npos ? input : input.substr(nul + 1);
    std::vector<std::pair<const char*, std::string_view>> members;
    if (!shared.empty()) members.emplace_back("xl/sharedStrings.xml", shared);
    // sheet1.xml is taken by name, any other sheet by the search: both run.
    members.emplace_back(
        sheet.starts_with("<?xml") ? "xl/worksheets/sheet1.xml" : "xl/worksheets/sheet01.xml",
        sheet);
    packed = stored_zip(members);
    input = packed;
  }
  try {
    const SheetMatrix matrix = parse_xlsx(input);
    for (const auto& row : matrix) check(!row.empty(), "rows hold at least one cell");
  } catch (const Failure& failure) {
    check_failure(failure);
  }
}

// ---- one XML part, fast reader against expat ---------------------------------

// The events of a part as one text; text pieces are joined, since the two
// readers cut character data in different places.
class XmlEventLog final : public roster::XmlEventSink {
 public:
  std::string events;

  void flush() {
    if (!text_.empty()) events += "{" + text_ + "}";
    text_.clear();
  }

 private:
  void start(std::string_view name, std::span<const roster::XmlAttribute> attributes) override {
    flush();
    events += "<" + std::string(name);
    for (const roster::XmlAttribute& a : attributes) {
      events += " " + std::string(a.name) + "=[" + std::string(a.value) + "]";
    }
    events += ">";
  }
  void end() override {
    flush();
    events += "</>";
  }
  void text(std::string_view text) override { text_.append(text); }

  std::string text_;
};

struct XmlOutcome {
  enum Kind { events, failure, declined } kind;
  std::string text;
  bool operator==(const XmlOutcome&) const = default;
};

// Feeds the part in blocks of `block` bytes, as the archive reader does.
inline XmlOutcome read_xml_part(std::string_view part, roster::XmlParserKind kind,
                                std::size_t block) {
  XmlEventLog log;
  try {
    const auto parser = roster::make_xml_parser(kind, "xl/part.xml", log);
    std::size_t at = 0;
    for (;;) {
      const std::size_t n = std::min(block, part.size() - at);
      std::memcpy(parser->buffer(std::max<std::size_t>(n, 1)), part.data() + at, n);
      at += n;
      if (!parser->parse(n, n == 0)) parser->throw_xml_failure();
      if (n == 0) break;
    }
    parser->rethrow_refusal();
  } catch (const roster::XmlSubsetDeclined&) {
    return {XmlOutcome::declined, ""};
  } catch (const Failure& failure) {
    return {XmlOutcome::failure, failure.what()};
  }
  log.flush();
  return {XmlOutcome::events, log.events};
}

// What the fast reader takes must be what expat reports, however the part
// arrives; returns whether it took the part at least once.
inline bool xml_part_agrees(std::string_view part) {
  const XmlOutcome expat = read_xml_part(part, roster::XmlParserKind::expat, 4096);
  bool taken = false;
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64}, part.size() + 1}) {
    const XmlOutcome fast = read_xml_part(part, roster::XmlParserKind::subset, block);
    if (fast.kind == XmlOutcome::declined) continue;
    check(fast == expat, "the fast XML reader reports what expat reports");
    taken = true;
  }
  return taken;
}

inline void xml_part(std::string_view input) {
  (void)xml_part_agrees(input);
}

// The first byte picks the file name, so that one corpus covers both paths.
inline std::string_view table_file_name(unsigned char selector) {
  static constexpr std::string_view names[] = {
      "名单.csv", "list.txt", "名单.xlsx", "LIST.XLSX", "noext", "a.tsv", "dir.xlsx/", "x.xlxs",
  };
  return names[selector % std::size(names)];
}

inline void check_table(const Json& table) {
  check(table.is_object(), "table is an object");
  const Json& headers = table.at("headers");
  const Json& rows = table.at("rows");
  check(headers.is_array() && rows.is_array(), "headers and rows are arrays");
  check(rows.size() <= 5000, "at most 5000 rows");
  check(table.at("count").get<std::size_t>() >= rows.size(), "count covers the rows");
  for (const Json& row : rows) {
    check(row.is_array() && row.size() == headers.size(), "rows are as wide as the headers");
  }
  (void)json_bytes(table);
}

inline void table(std::string_view input) {
  if (input.empty()) return;
  const std::string_view name = table_file_name(static_cast<unsigned char>(input.front()));
  const std::string_view data = input.substr(1);
  const auto upload_of = [&] {
    PooledBuffer upload(room_for_decoding(data.size()));
    if (!data.empty()) std::memcpy(upload.data(), data.data(), data.size());
    upload.set_size(data.size());
    return upload;
  };
  try {
    PooledBuffer text = upload_of();
    decode_non_utf8_in_place(text);
    check(is_valid_utf8(text.view()), "decoded text is UTF-8");
  } catch (const Failure& failure) {
    check_failure(failure);
  }
  std::string whole;
  try {
    const Json table = parse_json_text(parse_table_upload(name, upload_of()));
    check_table(table);
    whole = json_bytes(table);
  } catch (const Failure& failure) {
    check_failure(failure);
    whole = failure.what();
  }
  // The upload route checks and counts a text while it arrives; the first
  // byte also spaces the pieces. Its table must be the one above.
  if (names_workbook(name)) return;
  roster::UploadTextCheck arriving;
  const std::size_t step = 1 + static_cast<unsigned char>(input.front()) % 13;
  for (std::size_t have = 0; have < data.size(); have += step)
    arriving.advance(data.substr(0, have));
  arriving.finish(data);
  std::string streamed;
  try {
    streamed = json_bytes(parse_json_text(parse_table_upload(name, upload_of(), &arriving)));
  } catch (const Failure& failure) {
    streamed = failure.what();
  }
  check(streamed == whole, "a text read as it arrives gives the same table");
}

// ---- device replies ---------------------------------------------------------

struct ReplyOutcome {
  bool ok = false;
  ReplyFault fault = ReplyFault::incomplete;
  bool header_done = false;  // when the reader gave up
  HttpReply reply;
};

inline ReplyOutcome read_reply_in_pieces(std::string_view bytes,
                                         const std::vector<std::size_t>& cuts) {
  ReplyOutcome out;
  HttpReplyReader reader;
  try {
    std::size_t at = 0;
    bool done = false;
    for (std::size_t cut : cuts) {
      cut = std::min(cut, bytes.size());
      if (cut < at) continue;
      if ((done = reader.feed(bytes.substr(at, cut - at)))) break;
      at = cut;
    }
    if (!done && !reader.feed(bytes.substr(at))) reader.finish();
    out.reply = reader.reply();
    out.ok = true;
  } catch (const ReplyParseError& e) {
    out.fault = e.fault();
    out.header_done = reader.header_done();
  }
  return out;
}

inline void device_reply(std::string_view input) {
  // The first byte spaces the cuts at which the bytes arrive.
  if (input.empty()) return;
  const std::size_t step = 1 + static_cast<unsigned char>(input.front()) % 61;
  const std::string_view bytes = input.substr(1);
  std::vector<std::size_t> cuts;
  for (std::size_t at = step; at < bytes.size(); at += step) cuts.push_back(at);

  const ReplyOutcome whole = read_reply_in_pieces(bytes, {});
  const ReplyOutcome pieces = read_reply_in_pieces(bytes, cuts);
  check(whole.ok == pieces.ok, "arrival in pieces does not change the verdict");
  if (!whole.ok) {
    // A header that breaks off or goes wrong gets one verdict however it
    // arrives. Inside a broken chunked body the HTTP parser itself may call
    // the same bytes cut short or malformed depending on the pieces; both
    // are a broken reply, and that is all the callers are told.
    if (!whole.header_done && !pieces.header_done) {
      check(whole.fault == pieces.fault, "same fault whatever the pieces");
    }
    return;
  }
  check(whole.reply.status == pieces.reply.status && whole.reply.body == pieces.reply.body &&
            whole.reply.media_type == pieces.reply.media_type,
        "same reply whatever the pieces");
  check(whole.reply.status >= 0 && whole.reply.status <= 999, "status has three digits");
  const std::string& type = whole.reply.media_type;
  check(std::count(type.begin(), type.end(), '/') == 1, "media type is type/subtype");
  check(type == to_lower(type), "media type is lower case");

  try {
    check(decode_json(whole.reply.body).is_object(), "decoded reply is an object");
  } catch (const Failure& failure) {
    check(failure.kind() == FailureKind::input, "undecodable reply is an input failure");
    check_failure(failure);
  }
  if (const auto brightness = parse_brightness(whole.reply.body)) {
    check(*brightness >= 0, "brightness is not negative");
  }
}

}  // namespace tavik::fuzz
