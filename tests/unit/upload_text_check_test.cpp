// A text upload's checks and record count, made while the body arrives, must
// give the table (or the refusal) that reading the whole body afterwards gives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "roster/delimited_text.hpp"
#include "roster/table_parser.hpp"
#include "roster/text_decode.hpp"
#include "roster/upload_text_check.hpp"

namespace tavik {
namespace {

using namespace std::string_literals;

PooledBuffer upload_of(const std::string& body) {
  PooledBuffer upload(room_for_decoding(body.size()));
  if (!body.empty()) std::memcpy(upload.data(), body.data(), body.size());
  upload.set_size(body.size());
  return upload;
}

std::string table_or_failure(const std::string& body, const roster::UploadTextCheck* check) {
  try {
    return parse_table_upload("list.csv", upload_of(body), check);
  } catch (const Failure& failure) {
    return std::string("failure: ") + failure.what();
  }
}

// Reads the body as the route does, the check seeing it grow by `step` bytes.
std::string as_it_arrives(const std::string& body, std::size_t step) {
  roster::UploadTextCheck check;
  for (std::size_t have = 0; have < body.size(); have += step) {
    check.advance(std::string_view(body).substr(0, have));
  }
  check.finish(body);
  return table_or_failure(body, &check);
}

void expect_same_table(const std::string& body) {
  const std::string whole = table_or_failure(body, nullptr);
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{5000}}) {
    EXPECT_EQ(as_it_arrives(body, step), whole) << "step " << step << " body: " << body;
  }
}

TEST(UploadTextCheck, CountsAsTheReaderReadsInEveryCase) {
  std::string many;  // rows beyond those shown, wider and blank ones among them
  for (int i = 0; i < 5100; ++i) many += "名" + std::to_string(i) + ",b\n";
  const std::vector<std::string> bodies = {
      "",
      "\xEF\xBB\xBF姓名,部门\r\n张三,销售\r\n",
      "a,b\rc,d\r\re,f",
      "a,\"b,\"\"c\"\"\nd\"x,e\n\" \",\"\xE3\x80\x80\"\n , \t,\xC2\xA0\n",
      "a;b;c\n1;2;3\n\"x\";y;\"z\"\n",
      "a,  \"b, c\"\nd,  \"e, f\"\n",
      "a,\"open\nquote\n",
      "a,b\nc\0d\n"s,
      "\xB2\xE2\xCA\xD4,\xC3\xFB\n1,2\n",  // GB18030
      many + "1,2,3,4\n,,,\n\xE3\x80\x80,\n\"\",\"\"\n" + many,
      many + "x,\"never closed\n" + many,
      "a\n" + std::string(16385, ',') + "\nb\n",
  };
  for (const std::string& body : bodies) expect_same_table(body);
}

// The counter's refusal, read as the text grows by step bytes; the reader's
// refusal of the same text, read whole. Empty when there is none.
std::pair<std::string, std::string> refusals(const std::string& text, std::size_t step) {
  const std::string_view sample = roster::dialect_sample(text);
  const roster::Dialect dialect =
      roster::detect_dialect(sample, sample.size() < text.size()).value_or(roster::Dialect{});
  roster::RecordCounter counter(dialect);
  for (std::size_t have = 0; have < text.size(); have += step) {
    counter.feed(std::string_view(text).substr(0, have), false);
  }
  counter.feed(text, true);
  std::string copy = text;
  roster::RecordReader reader(copy, dialect);
  std::vector<std::string_view> fields;
  try {
    while (reader.next(fields)) {
    }
  } catch (const Failure& failure) {
    return {counter.failure(), failure.what()};
  }
  return {counter.failure(), ""};
}

TEST(UploadTextCheck, RandomTextsGiveTheSameTable) {
  const std::string alphabet[] = {"a",        "名", ",",           ";",  "\t",
                                  "\"",       " ",  "\r",          "\n", "\xE3\x80\x80",
                                  "\xC2\xA0", "|",  "\xEF\xBB\xBF"};
  std::mt19937 random(1216);
  for (int i = 0; i < 1500; ++i) {
    std::string body;
    const int length = static_cast<int>(random() % 60);
    for (int k = 0; k < length; ++k) body += alphabet[random() % std::size(alphabet)];
    const std::string whole = table_or_failure(body, nullptr);
    const std::size_t step = 1 + random() % 9;
    ASSERT_EQ(as_it_arrives(body, step), whole) << "step " << step << " body: " << body;
    // In a table the reader meets a refusal among the rows shown first; the
    // counter's own, with its line, must be the same.
    const auto [counted, read] = refusals(body, step);
    ASSERT_EQ(counted, read) << "step " << step << " body: " << body;
  }
}

TEST(UploadTextCheck, Utf8VerdictAndNulAtEveryCut) {
  const std::string valid =
      "ab名\xF0\x9F\x98\x80"
      "c";
  const std::vector<std::pair<std::string, bool>> cases = {
      {valid, true},        {"ab\xE5\x90", false},   {"\x80\x80\x80\x80", false},
      {"a\xC3\x28", false}, {"\xED\xA0\x80", false}, {std::string("a\0b", 3), true}};
  for (const auto& [body, valid_utf8] : cases) {
    for (std::size_t step = 1; step <= body.size(); ++step) {
      roster::UploadTextCheck check;
      for (std::size_t have = 0; have < body.size(); have += step)
        check.advance(std::string_view(body).substr(0, have));
      check.finish(body);
      EXPECT_EQ(check.valid_utf8(), valid_utf8) << body << " step " << step;
      EXPECT_EQ(check.has_nul(), body.find('\0') != std::string::npos) << body;
    }
  }
}

}  // namespace
}  // namespace tavik
