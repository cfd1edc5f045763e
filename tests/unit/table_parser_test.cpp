#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "common/json.hpp"
#include "roster/delimited_text.hpp"
#include "roster/table_parser.hpp"
#include "roster/text_decode.hpp"
#include "support/failure_message.hpp"
#include "support/whole_table.hpp"
#include "support/xlsx_builder.hpp"

namespace tavik {
namespace {

using namespace std::string_literals;
using tavik::testing::make_workbook;
using tavik::testing::sheet_part;

// UTF-8 text in another charset, through ICU.
std::string encode(const std::string& utf8, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t length =
      ucnv_convert(charset, "UTF-8", out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                   static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) throw std::runtime_error(u_errorName(status));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

TEST(DecodeTextFile, TriesUtf8ThenGb18030ThenUtf16ThenReplaces) {
  struct Case {
    std::string data;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"\xEF\xBB\xBF姓名", "姓名"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF姓名", "\xEF\xBB\xBF姓名"},  // only one mark goes
      {encode("职务，公司", "gb18030"), "职务，公司"},
      {encode("\xF0\x9F\x98\x80", "gb18030"), "\xF0\x9F\x98\x80"},  // four-byte GB18030
      {"\xFF\xFE" + encode("名单", "UTF-16LE"), "名单"},
      {"\xFE\xFF" + encode("名单", "UTF-16BE"), "名单"},
      {"\x80\x00"s, "\xC2\x80"},  // neither UTF-8 nor GB18030: UTF-16 without mark is little-endian
      // Unpaired surrogate, odd length, truncated GB18030: replacement, mark kept.
      {"\xFF\xFE\x00\xD8\x41\x00"s,
       "\xEF\xBF\xBD\xEF\xBF\xBD\x00\xEF\xBF\xBD"
       "A\x00"s},
      {"\xEF\xBB\xBF\xFF\xFF", "\xEF\xBB\xBF\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\x81", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text_file(c.data), c.expected) << ::testing::PrintToString(c.data);
  }
}

// Long texts are decoded within their own buffer, the UTF-8 overtaking the
// bytes already read: every kind of sequence must survive that, and a text
// that fails as GB18030 near its end must still be whole for UTF-16.
TEST(DecodeTextFile, LongTextsDecodeWithinTheirBuffer) {
  std::string text;
  for (int i = 0; i < 4000; ++i) {
    text += "张三,总经理,";
    text += std::to_string(i);
    text += i % 7 == 0 ? "\xF0\xA0\x80\x80" : "";      // four bytes in both encodings
    text += i % 5 == 0 ? "\xE2\x82\xAC\xC3\xA9" : "";  // euro and é: GB18030 two and four bytes
    text += "\r\n";
  }
  EXPECT_EQ(decode_text_file(encode(text, "gb18030")), text);
  EXPECT_EQ(decode_text_file("\xFF\xFE" + encode(text, "UTF-16LE")), text);
  EXPECT_EQ(decode_text_file("\xFE\xFF" + encode(text, "UTF-16BE")), text);
  // Read as GB18030, this UTF-16LE text is valid (ASCII and two-byte
  // sequences, a little longer as UTF-8) up to ÿ at its very end, FF 00: the
  // decoder has begun to write over the text by then.
  std::string late;
  for (int i = 0; i < 4000; ++i) late += "张三,总经理," + std::to_string(i) + "\r\n";
  late += "\xC3\xBF";
  EXPECT_EQ(decode_text_file(encode(late, "UTF-16LE")), late);
  // Through the upload path, whose buffer has exactly the room it needs.
  const std::string gb = encode(text, "gb18030");
  PooledBuffer upload(room_for_decoding(gb.size()));
  std::memcpy(upload.data(), gb.data(), gb.size());
  upload.set_size(gb.size());
  const Json table = parse_json_text(parse_table_upload("list.csv", std::move(upload)));
  EXPECT_EQ(table["count"], 4000);
  EXPECT_EQ(table["rows"][3995][2], "3995\xE2\x82\xAC\xC3\xA9");
}

// The table's text is written straight from the cells; it must be what the
// JSON library writes for the same values, byte for byte, for every character
// that needs an escape and for the rest.
TEST(TableText, IsTheJsonLibrarysTextForTheSameTable) {
  std::string odd = "\"";
  for (int c = 1; c < 0x20; ++c) odd += static_cast<char>(c);
  odd += "\x7F\\/\"\"名\xF0\x9F\x98\x80";
  std::string quoted = "\"";
  for (char c : odd) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  quoted += '"';
  const std::string csv = "姓名,备注\n" + quoted + ",\"a\\b\"\n张三,\n,\"\"\"\"\n";
  const std::string text = table_text("list.csv", csv);
  EXPECT_EQ(text, json_bytes(parse_json_text(text)));
  EXPECT_EQ(parse_json_text(text)["rows"][0][0], odd);
  EXPECT_THAT(text, ::testing::HasSubstr(R"(\u0001\u0002)"));
  EXPECT_THAT(text, ::testing::HasSubstr(R"(\b\t\n\u000b\f\r)"));
  for (const std::string& data : {std::string(), std::string("a,b\n1\n")}) {
    const std::string plain = table_text("list.csv", data);
    EXPECT_EQ(plain, json_bytes(parse_json_text(plain)));
  }
  EXPECT_EQ(table_text("list.csv", ""), R"({"headers":[],"rows":[],"count":0})");
}

// The same list in every supported encoding gives the same table.
TEST(ParseTableFile, SameTableInEveryEncoding) {
  const std::string list =
      "姓名\t职务\t公司\r\n张三\t总经理\t星河科技有限公司\r\n李四\t工程师\t东方电子\r\n王五\t\t\r"
      "\n";
  const std::string expected =
      R"({"headers":["姓名","职务","公司"],"rows":[["张三","总经理","星河科技有限公司"],)"
      R"(["李四","工程师","东方电子"],["王五","",""]],"count":3,"has_header":true})";
  const std::vector<std::pair<std::string, std::string>> encodings = {
      {"UTF-8", list},
      {"UTF-8 with mark", "\xEF\xBB\xBF" + list},
      {"GB18030", encode(list, "gb18030")},
      {"UTF-16LE with mark", "\xFF\xFE" + encode(list, "UTF-16LE")},
      {"UTF-16BE with mark", "\xFE\xFF" + encode(list, "UTF-16BE")},
  };
  for (const auto& [name, data] : encodings) {
    EXPECT_EQ(table_text("名单.txt", data), expected) << name;
  }
}

TEST(ParseTableFile, SuffixOfTheLastComponentChoosesTheReader) {
  const std::string csv = "姓名,职务\n张三,经理\n";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"名单.XLSX", true},        {"roster.xlxs", true},
      {"x.tar.Xlsx", true},       {"a.xlsx/", true},
      {"C:\\名单\\b.xlsx", true}, {"dir//c.xlsx//", true},
      {"names.csv", false},       {"names", false},
      {"names.", false},          {".xlsx", false},
      {"dir/.xlsx", false},       {"a.xlsx\\b.csv", false},
      {"list.xlsx.csv", false},   {"", false},
      {"a.xlsx /", false},
  };
  for (const auto& [filename, as_xlsx] : cases) {
    if (as_xlsx) {
      EXPECT_THROW(parse_table_file(filename, csv), InternalFailure) << filename;
    } else {
      EXPECT_EQ(parse_table_file(filename, csv)["headers"], Json({"姓名", "职务"})) << filename;
    }
  }
}

TEST(ParseTableFile, DetectsTheDelimiter) {
  struct Case {
    const char* what;
    std::string text;
    std::string rows;  // the rows as JSON, headers generated
  };
  const std::vector<Case> cases = {
      {"comma", "a,b,c\nd,e,f\n", R"([["a","b","c"],["d","e","f"]])"},
      {"tab", "a\tb\nc\td\n", R"([["a","b"],["c","d"]])"},
      {"semicolon with commas in text", "a;1,5\nb;2,25\nc;3\n",
       R"([["a","1,5"],["b","2,25"],["c","3"]])"},
      {"bar", "a|b|c\nd|e|f\n", R"([["a","b","c"],["d","e","f"]])"},
      {"tab wins a tie with comma", "Li, Wei\tCEO\nWang, Fang\tCTO\n",
       R"([["Li, Wei","CEO"],["Wang, Fang","CTO"]])"},
      {"the delimiter most lines agree on", "a;b,c\nd;e,f\ng,h,i\nj,k,l\nm,n,o\n",
       R"([["a;b","c",""],["d;e","f",""],["g","h","i"],["j","k","l"],["m","n","o"]])"},
      {"delimiters inside quotes do not count", "\"a;b;c\",d\n\"e;f;g\",h\n",
       R"([["a;b;c","d"],["e;f;g","h"]])"},
      {"one column: comma dialect", "张三\n李四\n", R"([["张三"],["李四"]])"},
      {"one split line is enough", "名\t职\n张三\n李四\n",
       R"([["名","职"],["张三",""],["李四",""]])"},
      {"quoted fields", "\"a,1\",\"say \"\"hi\"\"\",\"two\nlines\"\r\nx,\"\",\"y\"z\n",
       R"([["a,1","say \"hi\"","two\nlines"],["x","","yz"]])"},
      {"blanks before quotes", "a, \"b,c\"\nd, \"e,f\"\n", R"([["a","b,c"],["d","e,f"]])"},
      {"quote inside an unquoted field is text", "a\"b,c\n", R"([["a\"b","c"]])"},
      {"lone CR ends a record", "a,b\rc,d\r", R"([["a","b"],["c","d"]])"},
      {"blank records and delimiter-only lines go", "\n a , b \n\n,,\n \t, \xE3\x80\x80\nc,d\n\n",
       R"([["a","b"],["c","d"]])"},
      {"trailing delimiter widens every row", "a,b\nc,d,\ne\n",
       R"([["a","b",""],["c","d",""],["e","",""]])"},
  };
  for (const auto& c : cases) {
    const Json table = parse_table_file("list.csv", c.text);
    EXPECT_EQ(json_bytes(table["rows"]), c.rows) << c.what;
    EXPECT_FALSE(table["has_header"].get<bool>()) << c.what;
  }
}

// Fields of every length around the eight-byte steps of the scanner, with the
// stop at each position of a word, multi-byte text and every line end.
TEST(ParseTableFile, SplitsFieldsOfEveryLength) {
  for (const std::string end : {"\n", "\r\n", "\r"}) {
    std::string text;
    Json expected = Json::array();
    for (std::size_t length = 0; length <= 19; ++length) {
      std::string a(length, 'x');
      std::string b = "名" + std::string(length % 5, 'y') + "名";
      text += a + ";" + b + ";\"" + a + ",\"\"\"" + a + end;
      expected.push_back(Json({a, b, a + ",\"" + a}));
    }
    const Json table = parse_table_file("a.txt", text);
    EXPECT_EQ(table["rows"], expected) << ::testing::PrintToString(end);
  }
}

TEST(DetectDialect, SampleIsTheFirst4096Characters) {
  // 4096 three-byte characters and then a tab: the tab lies outside the sample.
  std::string text;
  for (int i = 0; i < 4096; ++i) text += "名";
  EXPECT_EQ(roster::dialect_sample(text + "\tx").size(), text.size());
  EXPECT_FALSE(roster::detect_dialect(roster::dialect_sample(text + "\tx"), true).has_value());
  // A delimiter only in the last, cut-off record of a sample is not judged.
  EXPECT_FALSE(roster::detect_dialect("a\nb\nc;d", true).has_value());
  EXPECT_EQ(roster::detect_dialect("a\nb\nc;d", false)->delimiter, ';');
}

TEST(ParseTableFile, HeaderRowNeedsAKeywordAnywhereInACell) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Username,x", true}, {"x,NAME", true},       {"公司名称,x", true}, {"JOB TITLE", true},
      {"部门", true},       {"单位", true},         {"名字", true},       {"Company Ltd", true},
      {"Tİtle", true},      {"tıtle", true},        {"张三,经理", false}, {"nam e,titl", false},
      {"ｎａｍｅ", false},  {"职 务,公 司", false},
  };
  for (const auto& [first_line, header] : cases) {
    const Json table = parse_table_file("a.csv", first_line + "\n1,2\n");
    EXPECT_EQ(table["has_header"].get<bool>(), header) << first_line;
    EXPECT_EQ(table["count"].get<int>(), header ? 1 : 2) << first_line;
  }
}

TEST(ParseTableFile, GeneratedHeadersAndCountsBeyondTheRowsShown) {
  std::string text;
  for (int i = 1; i <= 6001; ++i)
    text += "员工" + std::to_string(i) + ",部" + std::to_string(i % 7) + "\n";
  text += "x,y,z\n";
  const Json table = parse_table_file("a.csv", text);
  EXPECT_EQ(table["headers"], Json({"第1列", "第2列", "第3列"}));
  EXPECT_EQ(table["rows"].size(), 5000u);
  EXPECT_EQ(table["rows"][0], Json({"员工1", "部1", ""}));
  EXPECT_EQ(table["rows"][4999], Json({"员工5000", "部2", ""}));
  EXPECT_EQ(table["count"], 6002);
  EXPECT_EQ(table["has_header"], false);
}

TEST(ParseTableFile, EmptyInputGivesTheEmptyTable) {
  const std::string empty = R"({"headers":[],"rows":[],"count":0})";
  EXPECT_EQ(table_text("a.csv", ""), empty);
  EXPECT_EQ(table_text("a.csv", "\xEF\xBB\xBF"), empty);
  EXPECT_EQ(table_text("a.csv", "\n\r\n , ,\n\t\n"), empty);
  EXPECT_EQ(table_text("a.xlsx", make_workbook(sheet_part("<row/><row></row>"))), empty);
  EXPECT_THROW(parse_table_file("a.xlsx", ""), InternalFailure);
}

TEST(ParseTableFile, WorkbookKeepsBlankRowsAndPadsToTheWidestRow) {
  const std::string sheet = sheet_part(
      "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>姓名</t></is></c>"
      "<c r=\"B1\" t=\"inlineStr\"><is><t>职务</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>张三</t></is></c></row>"
      "<row r=\"3\"><c r=\"A3\" s=\"2\"/><c r=\"B3\" s=\"2\"/></row>"
      "<row r=\"9\"><c r=\"C9\"><v>45000</v></c></row>");
  EXPECT_EQ(table_text("名单.xlsx", make_workbook(sheet)),
            R"({"headers":["姓名","职务",""],"rows":[["张三","",""],["","",""],["","","45000"]],)"
            R"("count":3,"has_header":true})");
}

void expect_refusal(std::string_view filename, const std::string& data,
                    const std::string& fragment) {
  testing::expect_failure<InternalFailure>([&] { parse_table_file(filename, data); }, fragment);
}

TEST(ParseTableFile, ReaderRefusals) {
  expect_refusal("a.csv", "a,b\nc,\"d\ne\n", "第 2 行的引号没有闭合");
  expect_refusal("a.csv", std::string("a,b\nc\0d\n", 8), "第 2 行含有空字符（NUL）");
  // UTF-16 without its mark passes as UTF-8 full of NULs.
  expect_refusal("a.csv", encode("a,b", "UTF-16LE"), "NUL");
  expect_refusal("a.csv", "a\n" + std::string(16384, ','), "第 2 行的单元格超过 16384 列");
  // 16384 columns are allowed, but not padded out to 5000 rows.
  std::string wide = std::string(16383, ',') + "x\n";
  for (int i = 0; i < 200; ++i) wide += "y\n";
  expect_refusal("a.csv", wide, "表格太大");
  expect_refusal("a.xlsx", make_workbook(sheet_part("<row><c r=\"XFE1\"/></row>")), "XFD");
}

// Workbooks built to exhaust a reader: each gives its table or the usual
// refusal (how long they take and how much memory is the benchmark's matter).
TEST(ParseTableFile, HostileWorkbooksGiveTheTableOrARefusal) {
  using tavik::testing::shared_part;
  std::string tiny_strings;
  for (int i = 0; i < 1'000'000; ++i) tiny_strings += "<si/>";
  tiny_strings += "<si><t>末</t></si>";
  EXPECT_EQ(table_text("a.xlsx", make_workbook(sheet_part("<row><c t=\"s\"><v>1000000</v></c>"
                                                          "<c t=\"s\" r=\"B1\"><v>5</v></c></row>"),
                                               shared_part(tiny_strings))),
            R"({"headers":["第1列","第2列"],"rows":[["末",""]],"count":1,"has_header":false})");

  std::string tiny_cells = "<row>";
  for (int i = 0; i < 1'000'000; ++i) tiny_cells += "<c/>";
  tiny_cells += "<c><v>姓名</v></c></row><row><c><v>甲</v></c></row>";
  EXPECT_EQ(table_text("a.xlsx", make_workbook(sheet_part(tiny_cells))),
            R"({"headers":["姓名"],"rows":[["甲"]],"count":1,"has_header":true})");

  std::string deep;
  for (int i = 0; i < 250'000; ++i) deep += "<x>";
  for (int i = 0; i < 250'000; ++i) deep += "</x>";
  EXPECT_EQ(table_text("a.xlsx", make_workbook(sheet_part("<row><c t=\"inlineStr\"><is>" + deep +
                                                          "<t>深</t></is></c></row>"),
                                               shared_part("<si>" + deep + "</si>"))),
            R"({"headers":["第1列"],"rows":[["深"]],"count":1,"has_header":false})");

  std::string too_deep;
  for (int i = 0; i < 300'000; ++i) too_deep += "<x>";
  expect_refusal("a.xlsx", make_workbook(sheet_part("<row><c>" + too_deep)),
                 "xl/worksheets/sheet1.xml 的元素嵌套超过 262144 层");

  // A huge table of distinct strings of which one cell uses the last.
  std::string many;
  for (int i = 0; i < 300'000; ++i) many += "<si><t>员工" + std::to_string(i) + "</t></si>";
  EXPECT_EQ(
      table_text("a.xlsx", make_workbook(sheet_part("<row><c t=\"s\"><v>299999</v></c></row>"),
                                         shared_part(many))),
      R"({"headers":["第1列"],"rows":[["员工299999"]],"count":1,"has_header":false})");

  // One long string in every cell shown: refused before it is copied.
  std::string cells;
  for (int row = 0; row < 200; ++row) cells += "<row><c t=\"s\"><v>0</v></c></row>";
  expect_refusal("a.xlsx",
                 make_workbook(sheet_part(cells),
                               shared_part("<si><t>" + std::string(100'000, 'x') + "</t></si>")),
                 "表格太大：要返回的单元格文字超过了一次最多返回的 16 MiB");
}

TEST(ParseTableFile, WorkbookRowsBeyondTheRowsShownAreCounted) {
  std::string rows = "<row><c t=\"inlineStr\"><is><t>姓名</t></is></c></row>";
  for (int i = 1; i <= 6000; ++i) {
    rows += "<row><c><v>" + std::to_string(i) + "</v></c>";
    if (i == 5500) rows += "<c r=\"C1\"/>";  // a wider row past the rows shown still widens all
    rows += "</row><row/>";
  }
  const Json table = parse_table_file("a.xlsx", make_workbook(sheet_part(rows)));
  EXPECT_EQ(table["headers"], Json({"姓名", "", ""}));
  EXPECT_EQ(table["rows"].size(), 5000u);
  EXPECT_EQ(table["rows"][4999], Json({"5000", "", ""}));
  EXPECT_EQ(table["count"], 6000);
}

}  // namespace
}  // namespace tavik
