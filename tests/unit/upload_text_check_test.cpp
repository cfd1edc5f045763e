// A text upload's checks and record count, made while the body arrives, must
// give the table (or the refusal) that reading the whole body afterwards gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/json.hpp"
#include "roster/delimited_text.hpp"
#include "roster/table_parser.hpp"
#include "roster/text_decode.hpp"
#include "roster/upload_text_check.hpp"

namespace tavik {
namespace {

using namespace std::string_literals;

// Builds a fresh buffer for each parse. The room comes from room_for_decoding, so set_size must
// record how many bytes really belong to the body.
PooledBuffer upload_of(const std::string& body) {
  PooledBuffer upload(room_for_decoding(body.size()));
  // memcpy must not be given a null pointer even for zero bytes, so an empty body skips the copy.
  if (!body.empty()) std::memcpy(upload.data(), body.data(), body.size());
  upload.set_size(body.size());
  return upload;
}

// A refusal is turned into text, so tables and refusals compare as plain strings. A null check
// makes the parser work from the whole body alone.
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
  // Each call passes the whole prefix so far, not just the new bytes. A 7-byte body with step 3 is
  // seen at 0, 3 and 6 bytes, and finish then gets all 7; an empty body goes straight to finish.
  for (std::size_t have = 0; have < body.size(); have += step) {
    check.advance(std::string_view(body).substr(0, have));
  }
  check.finish(body);
  return table_or_failure(body, &check);
}

void expect_same_table(const std::string& body) {
  const std::string whole = table_or_failure(body, nullptr);
  // Step 1 cuts inside every multi-byte character and between CR and LF. When a body is no longer
  // than the step, advance sees only an empty prefix and finish does all the work.
  for (std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{5000}}) {
    EXPECT_EQ(as_it_arrives(body, step), whole) << "step " << step << " body: " << body;
  }
}

TEST(UploadTextCheck, CountsAsTheReaderReadsInEveryCase) {
  std::string many;  // rows beyond those shown, wider and blank ones among them
  for (int i = 0; i < 5100; ++i) many += "名" + std::to_string(i) + ",b\n";
  // The s suffix keeps the bytes after the NUL, which a plain literal would lose. In the last
  // body, 16385 commas make 16386 fields, above the 16384 allowed.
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

// The grammar read the plain way, one character at a time: the records with
// their fields unescaped, and the first refusal with its message.
struct Reading {
  std::vector<std::vector<std::string>> records;
  // Empty when the text was read to its end; otherwise records holds just those completed before
  // the refusal.
  std::string failure;
};

Reading read_plainly(std::string_view s, const roster::Dialect& d) {
  Reading out;
  std::size_t i = 0;
  std::size_t line = 1;
  const auto at = [](std::size_t n) { return "文本表格第 " + std::to_string(n) + " 行"; };
  // A final line break adds no record, because the loop ends right after it, while a blank line in
  // the middle gives a record with one empty field.
  while (i < s.size()) {
    const std::size_t record_line = line;
    std::vector<std::string> record;
    for (;;) {
      std::string field;
      // Blanks go before the quote test, so that a quote after them still opens a quoted field.
      if (d.skip_blanks) {
        while (i < s.size() && s[i] == ' ') ++i;
      }
      if (i < s.size() && s[i] == d.quote) {
        const std::size_t open_line = line;
        for (++i;; ++i) {
          if (i == s.size()) {
            out.failure = at(open_line) + "的引号没有闭合：文件在引号内结束";
            return out;
          }
          if (s[i] == d.quote) {
            // A doubled quote steps to its second character, which is then added once. With
            // doublequote off, the first quote closes the field.
            if (!d.doublequote || i + 1 == s.size() || s[i + 1] != d.quote) break;
            ++i;
          }
          if (s[i] == '\n') ++line;
          field += s[i];
        }
        // Past the closing quote, text up to the delimiter joins the same field: "x"y reads as xy.
        ++i;
      }
      while (i < s.size() && s[i] != d.delimiter && s[i] != '\n' && s[i] != '\r') field += s[i++];
      // Measured after unescaping, so a doubled quote counts once. The line named is the one where
      // the field ends, not where it began.
      if (field.size() > roster::MAX_FIELD_BYTES) {
        out.failure = at(line) + "有一个单元格超过 20 MiB，拒绝读取";
        return out;
      }
      if (record.size() == roster::MAX_COLUMNS) {
        out.failure = at(record_line) + "的单元格超过 16384 列，拒绝读取";
        return out;
      }
      record.push_back(std::move(field));
      if (i < s.size() && s[i] == d.delimiter) {
        ++i;
        continue;
      }
      if (i < s.size()) {
        // CR LF is one break; a lone CR or LF is also one.
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        ++i;
        ++line;
      }
      break;
    }
    out.records.push_back(std::move(record));
  }
  return out;
}

// The table the plain reading gives for UTF-8 text without a header keyword
// (its columns then have generated names), or its refusal.
std::string plain_table_or_failure(std::string_view text) {
  // Left in place, the mark would hide a quote that directly follows it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const Reading reading = read_plainly(text, roster::text_dialect(text));
  if (!reading.failure.empty()) return "failure: " + reading.failure;
  std::vector<std::vector<std::string>> rows;
  std::size_t width = 0;
  for (const auto& record : reading.records) {
    std::vector<std::string> row;
    for (const auto& field : record) row.emplace_back(roster::trim_view(field));
    if (std::all_of(row.begin(), row.end(), [](const std::string& f) { return f.empty(); }))
      continue;
    // Rows past the 5000 shown still widen the table, whereas blank rows were skipped above and do
    // not.
    width = std::max(width, row.size());
    rows.push_back(std::move(row));
  }
  if (rows.empty()) return R"({"headers":[],"rows":[],"count":0})";
  Json headers = Json::array();
  for (std::size_t n = 1; n <= width; ++n) headers.push_back("第" + std::to_string(n) + "列");
  Json shown = Json::array();
  for (std::size_t r = 0; r < rows.size() && r < 5000; ++r) {
    // Only pads, since width is the largest row size.
    rows[r].resize(width);
    shown.push_back(rows[r]);
  }
  return json_bytes(
      Json{{"headers", headers}, {"rows", shown}, {"count", rows.size()}, {"has_header", false}});
}

// What the counter gives, fed the text as it grows by step bytes: the first
// refusal, the records with visible text and the most fields among them.
struct Count {
  std::string failure;
  std::size_t rows = 0;
  std::size_t width = 0;
  bool operator==(const Count&) const = default;
};

Count counted_as_it_arrives(const std::string& text, std::size_t step) {
  // The dialect is settled from the full text beforehand, so only the counting sees prefixes.
  roster::RecordCounter counter(roster::text_dialect(text));
  for (std::size_t have = 0; have < text.size(); have += step) {
    counter.feed(std::string_view(text).substr(0, have), false);
  }
  counter.feed(text, true);
  // rows and width stay 0 on a refusal, as in counted_plainly, so records counted before it cannot
  // make the two differ.
  if (!counter.failure().empty()) return {counter.failure()};
  return {"", counter.rows(), counter.width()};
}

Count counted_plainly(const std::string& text) {
  const Reading reading = read_plainly(text, roster::text_dialect(text));
  if (!reading.failure.empty()) return {reading.failure};
  Count count;
  for (const auto& record : reading.records) {
    if (std::none_of(record.begin(), record.end(), roster::has_visible_text)) continue;
    ++count.rows;
    count.width = std::max(count.width, record.size());
  }
  return count;
}

// Lets gtest print a readable Count when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Count& count) {
  return out << count.failure << " rows " << count.rows << " width " << count.width;
}

TEST(UploadTextCheck, RandomTextsGiveThePlainReadingsTable) {
  const std::string alphabet[] = {"a",        "名", ",",           ";",  "\t",
                                  "\"",       " ",  "\r",          "\n", "\xE3\x80\x80",
                                  "\xC2\xA0", "|",  "\xEF\xBB\xBF"};
  // A fixed seed and plain remainders repeat the same bodies on every run; standard distributions
  // may differ between libraries.
  std::mt19937 random(1216);
  for (int i = 0; i < 1500; ++i) {
    std::string body;
    const int length = static_cast<int>(random() % 60);
    // Pieces are whole characters, so the body is valid UTF-8, as plain_table_or_failure requires.
    for (int k = 0; k < length; ++k) body += alphabet[random() % std::size(alphabet)];
    const std::string whole = table_or_failure(body, nullptr);
    ASSERT_EQ(whole, plain_table_or_failure(body)) << "body: " << body;
    const std::size_t step = 1 + random() % 9;
    ASSERT_EQ(as_it_arrives(body, step), whole) << "step " << step << " body: " << body;
    ASSERT_EQ(counted_as_it_arrives(body, step), counted_plainly(body))
        << "step " << step << " body: " << body;
  }
}

// The refusals, each with its line, wherever they lie: among the rows shown
// or after them, after quoted line breaks and lone CRs, at any cut; and a
// field exactly as large as allowed, which is not refused.
TEST(UploadTextCheck, RefusalsAndTheirLinesAreThePlainReadings) {
  std::string many;
  for (int i = 0; i < 5100; ++i) many += "名" + std::to_string(i) + ",b\n";
  const std::string wide(16384, ',');
  // Inside quotes, with doublequote on, the last two characters become one and the field is
  // exactly MAX_FIELD_BYTES; unquoted, both stay and it is one byte over.
  const std::string largest = std::string(roster::MAX_FIELD_BYTES - 1, 'x') + "\"\"";
  const std::vector<std::string> bodies = {
      "a,\"open\nquote\n",
      "a,b\n\"x\"\"\n,\"\"y\n",
      "a,b\nc,\"d\"\"\"\r\ne,\"f\n",
      many + "x,\"never closed\n" + many,
      "a\n\"two\nlines\"," + wide + "\nb\n",
      many + "\r" + wide + "\r",
      "a,b\n\"" + largest + "\"\n",
      "a,b\n\"" + largest + "x\"\n",
      "a,b\r\n\"\n" + largest + "\"\n",
      "a,b\n" + largest + "\n",
  };
  for (const std::string& body : bodies) {
    const std::string plain = plain_table_or_failure(body);
    const std::string shown = body.substr(0, 40);
    EXPECT_EQ(table_or_failure(body, nullptr), plain) << shown;
    const Count count = counted_plainly(body);
    for (std::size_t step : {std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
      // Step 7 over a 20 MiB body would take about 3 million calls per reading, against some 5120
      // at step 4096.
      if (body.size() > 1'000'000 && step < 4096) continue;
      EXPECT_EQ(as_it_arrives(body, step), plain) << "step " << step << ": " << shown;
      EXPECT_EQ(counted_as_it_arrives(body, step), count) << "step " << step << ": " << shown;
    }
  }
}

TEST(UploadTextCheck, Utf8VerdictAndNulAtEveryCut) {
  // The literal is split because a hex escape takes every hex digit that follows, and c is one.
  const std::string valid =
      "ab名\xF0\x9F\x98\x80"
      "c";
  // The false cases are a character cut short at the end, stray continuation bytes, a lead byte
  // without its continuation, and an encoded surrogate. NUL is valid UTF-8, so it is reported
  // separately.
  const std::vector<std::pair<std::string, bool>> cases = {
      {valid, true},        {"ab\xE5\x90", false},   {"\x80\x80\x80\x80", false},
      {"a\xC3\x28", false}, {"\xED\xA0\x80", false}, {std::string("a\0b", 3), true}};
  for (const auto& [body, valid_utf8] : cases) {
    for (std::size_t step = 1; step <= body.size(); ++step) {
      roster::UploadTextCheck check;
      for (std::size_t have = 0; have < body.size(); have += step)
        check.advance(std::string_view(body).substr(0, have));
      check.finish(body);
      // Asked only after finish: until then, a trailing partial character could still be
      // completed.
      EXPECT_EQ(check.valid_utf8(), valid_utf8) << body << " step " << step;
      EXPECT_EQ(check.has_nul(), body.find('\0') != std::string::npos) << body;
    }
  }
}

}  // namespace
}  // namespace tavik
