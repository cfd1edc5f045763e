#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <string>
#include <vector>

#include "common/failure.hpp"
#include "roster/xlsx_reader.hpp"
#include "support/failure_message.hpp"
#include "support/xlsx_builder.hpp"
#include "support/xlsx_matrix.hpp"

namespace tavik {
namespace {

using tavik::testing::make_workbook;
using tavik::testing::make_zip;
using tavik::testing::shared_part;
using tavik::testing::sheet_part;
using Rows = std::vector<std::vector<std::string>>;

// Puts the prefix on every element tag of an XML fragment.
std::string prefixed(const std::string& xml, const std::string& prefix) {
  if (prefix.empty()) return xml;
  std::string out;
  for (std::size_t i = 0; i < xml.size(); ++i) {
    out += xml[i];
    if (xml[i] != '<' || i + 1 == xml.size() || xml[i + 1] == '!' || xml[i + 1] == '?') continue;
    if (xml[i + 1] == '/') out += xml[++i];
    out += prefix + ":";
  }
  return out;
}

TEST(ColIndex, ReadsLeadingLettersOnly) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"A1", 0},
      {"Z9", 25},
      {"AA1", 26},
      {"AZ3", 51},
      {"BA2", 52},
      {"ABC7", 730},
      {"b7", 1},
      {"ab12", 27},
      {"7B", 0},
      {"$A$1", 0},
      {"", 0},
      {"XFD1", 16383},
      {"A1B", 0},
      {"ZZ", 701},
      // Upper-casing comes first: letters outside ASCII that become A to Z count.
      {"\u017F1", 18},
      {"\u01319", 8},
      {"\uFB002", 161},
      {"A\u00E91", 0},
      {"\u00C91", 0},
  };
  for (const auto& [reference, expected] : cases) {
    EXPECT_EQ(col_index(reference), expected) << reference;
  }
  // Far beyond any sheet the value saturates instead of wrapping around.
  EXPECT_EQ(col_index(std::string(30, 'Z')), std::numeric_limits<std::int64_t>::max() - 1);
}

// One worksheet that exercises every kind of cell, read with the elements in
// the default namespace, under a prefix, and in no namespace at all.
TEST(ParseXlsx, ReadsCellKindsInAnyNamespace) {
  const std::string shared_items =
      "<si><t>姓名</t></si>"
      "<si><r><rPr><b/></rPr><t>张</t></r><r><t xml:space=\"preserve\"> </t></r><r><t>三</t></r>"
      "<rPh sb=\"0\" eb=\"1\"><t>zhang</t></rPh></si>"
      "<si><t>\xE3\x80\x80 经理 \xC2\xA0</t></si>"
      "<si><t/></si>"
      "<si><t>a<![CDATA[&b]]>&amp;c</t></si>";
  const std::string rows =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>职</t>"
      "<r><t>务</t></r></is><v>ignored</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>1</v></c><c r=\"B5\" t=\"s\"><v>2</v></c>"
      "<c r=\"C5\" t=\"s\"><v>7</v></c><c r=\"D5\" t=\"s\"><v>x1</v></c></row>"
      "<row r=\"6\"/>"
      "<row r=\"7\"><c r=\"A7\"><v> 42 </v></c><c r=\"B7\" t=\"b\"><v>1</v></c>"
      "<c r=\"C7\" t=\"str\"><v>=A7</v></c><c r=\"E7\" t=\"n\"/></row>"
      "<row><c t=\"s\"><v>3</v></c><c r=\"B8\" t=\"s\"><v>4</v></c><c r=\"c8\" "
      "t=\"S\"><v>0</v></c></row>"
      "<row><c r=\"C9\" s=\"1\"/><c r=\"A9\"><v>old</v></c><c r=\"A9\"><v>new</v></c></row>";
  const Rows expected = {
      {"姓名", "", "", "职务"},
      {"张 三zhang", "经理", "", "x1"},
      {"42", "1", "=A7", "", ""},
      {"", "a&b&c", "0"},
      {"new", "", ""},
  };
  for (const std::string prefix : {"", "x", "ns0"}) {
    SCOPED_TRACE("prefix " + prefix);
    const std::string data = make_workbook(sheet_part(prefixed(rows, prefix), prefix),
                                           shared_part(prefixed(shared_items, prefix), prefix));
    EXPECT_EQ(parse_xlsx(data), expected);
  }
  // No namespace declaration at all.
  const std::string bare = "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
  EXPECT_EQ(parse_xlsx(make_workbook(bare, "<sst>" + shared_items + "</sst>")), expected);
}

TEST(ParseXlsx, WorkbookWithoutSharedStringsReadsInlineAndNumbers) {
  const std::string data = make_workbook(sheet_part(
      "<row><c r=\"A1\" t=\"inlineStr\"><is><t>李四</t></is></c><c r=\"B1\"><v>3.5</v></c></row>"
      "<row><c r=\"B2\" t=\"s\"><v>0</v></c></row>"
      // Only the text before a t's first child element is its own.
      "<row><c t=\"inlineStr\"><is><t>甲<b/>乙</t></is></c><c r=\"B3\"><v>1<x/>2</v></c></row>"));
  EXPECT_EQ(parse_xlsx(data), (Rows{{"李四", "3.5"}, {"", ""}, {"甲", "1"}}));
}

TEST(ParseXlsx, FindsRowsUnderSheetDataAtAnyDepthOnly) {
  const std::string sheet =
      "<worksheet><row><c><v>root row</v></c></row>"
      "<wrap><sheetData><row><c><v>1</v></c></row>"
      "<sheetData><row><c><v>2</v></c></row></sheetData>"
      "<row><c><v>3</v></c><x><row><c><v>not a sheet row</v></c></row></x></row></sheetData></wrap>"
      "</worksheet>";
  EXPECT_EQ(parse_xlsx(make_workbook(sheet)), (Rows{{"1"}, {"2"}, {"3"}}));
}

TEST(ParseXlsx, ChoosesTheWorksheetMemberByName) {
  const auto sheet_with = [](const std::string& text) {
    return sheet_part("<row><c t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>");
  };
  struct Case {
    std::vector<std::string> members;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"xl/worksheets/sheet3.xml"}, "xl/worksheets/sheet3.xml"},
      {{"xl/worksheets/sheet2.xml", "xl/worksheets/sheet10.xml"}, "xl/worksheets/sheet10.xml"},
      {{"xl/worksheets/sheet0.xml", "xl/worksheets/sheet1.xml"}, "xl/worksheets/sheet1.xml"},
      {{"xl/worksheets/sheetB.xml", "xl/worksheets/sheetA.xml", "xl/worksheets/sheet1.xml.bak"},
       "xl/worksheets/sheetA.xml"},
  };
  for (const auto& c : cases) {
    std::vector<tavik::testing::ZipMember> members = {{"[Content_Types].xml", "<Types/>"}};
    for (const auto& name : c.members) members.push_back({name, sheet_with(name)});
    EXPECT_EQ(parse_xlsx(make_zip(members)), (Rows{{c.expected}}));
  }
}

TEST(ParseXlsx, StoredMembersReadLikeDeflatedOnes) {
  const std::string sheet = sheet_part("<row><c t=\"s\"><v>0</v></c></row>");
  const std::string data =
      make_zip({{"xl/worksheets/sheet1.xml", sheet, false},
                {"xl/sharedStrings.xml", shared_part("<si><t>王五</t></si>"), false}});
  EXPECT_EQ(parse_xlsx(data), (Rows{{"王五"}}));
}

TEST(ParseXlsx, PartsWithByteOrderMarksOrInUtf16) {
  const std::string sheet =
      sheet_part("<row><c t=\"s\"><v>0</v></c><c t=\"s\" r=\"B1\"><v>1</v></c></row>");
  const std::string shared = shared_part("<si><t>赵六</t></si><si><t>顾问</t></si>");
  UErrorCode status = U_ZERO_ERROR;
  std::string utf16(shared.size() * 2 + 2, '\0');
  utf16.resize(static_cast<std::size_t>(
      ucnv_convert("UTF-16LE", "UTF-8", utf16.data(), static_cast<int32_t>(utf16.size()),
                   shared.data(), static_cast<int32_t>(shared.size()), &status)));
  ASSERT_TRUE(U_SUCCESS(status));
  const Rows expected = {{"赵六", "顾问"}};
  EXPECT_EQ(parse_xlsx(make_workbook("\xEF\xBB\xBF" + sheet, "\xEF\xBB\xBF" + shared)), expected);
  EXPECT_EQ(parse_xlsx(make_workbook(sheet, "\xFF\xFE" + utf16)), expected);
}

template <typename Failure>
void expect_failure(const std::string& data, const std::string& fragment) {
  testing::expect_failure<Failure>([&] { parse_xlsx(data); }, fragment);
}

TEST(ParseXlsx, RefusesWhatIsNoWorkbook) {
  expect_failure<InputFailure>(make_zip({{"xl/workbook.xml", "<workbook/>"}}), "XLSX 中没有工作表");
  expect_failure<InputFailure>(std::string("PK\x05\x06", 4) + std::string(18, '\0'),
                               "XLSX 中没有工作表");
  expect_failure<InternalFailure>("", "内容为空");
  expect_failure<InternalFailure>("姓名,职务\n张三,经理\n", "Not a zip archive");
  std::string cut = make_workbook(sheet_part("<row><c><v>1</v></c></row>"));
  cut.resize(cut.size() - 10);
  expect_failure<InternalFailure>(cut, "ZIP");
}

TEST(ParseXlsx, MalformedXmlIsAnInternalFailureNamingThePart) {
  expect_failure<InternalFailure>(
      make_workbook("<worksheet><sheetData><row></sheetData></worksheet>"),
      "xl/worksheets/sheet1.xml 不是格式正确的 XML");
  expect_failure<InternalFailure>(make_workbook(sheet_part(""), "<sst><si><t>x</si></sst>"),
                                  "xl/sharedStrings.xml 不是格式正确的 XML");
  expect_failure<InternalFailure>(
      make_workbook("<worksheet><sheetData><row><c><v>\xFF</v></c></row>"
                    "</sheetData></worksheet>"),
      "UTF-8");
  expect_failure<InternalFailure>(make_workbook(""), "不是格式正确的 XML");
  // Shared strings are read before the sheet is chosen, so they fail first.
  expect_failure<InternalFailure>(make_zip({{"xl/sharedStrings.xml", "<sst>"}}),
                                  "xl/sharedStrings.xml");
}

TEST(ParseXlsx, RefusesColumnsBeyondXfd) {
  EXPECT_EQ(
      parse_xlsx(make_workbook(sheet_part("<row><c r=\"XFD1\"><v>x</v></c></row>")))[0].size(),
      16384u);
  expect_failure<InternalFailure>(
      make_workbook(sheet_part("<row><c r=\"XFE1\"><v>x</v></c></row>")), "XFE1");
  expect_failure<InternalFailure>(
      make_workbook(sheet_part("<row><c r=\"" + std::string(200, 'Q') + "1\"/></row>")), "XFD");
}

TEST(ParseXlsx, RefusesAMemberThatInflatesBeyondTheLimit) {
  // 129 MiB of blanks deflate to about 130 KiB.
  std::string huge = "<worksheet><sheetData>";
  huge.append(129u * 1024 * 1024, ' ');
  huge += "</sheetData></worksheet>";
  const std::string bomb = make_workbook(huge);
  expect_failure<InternalFailure>(bomb, "解压后超过 128 MiB");

  // The same member with sizes in its headers that lie: the count while
  // inflating stops it all the same.
  std::string liar = bomb;
  const auto put_size = [&](std::size_t at) {
    for (int i = 0; i < 4; ++i) liar[at + i] = i == 1 ? '\x04' : '\0';  // 1024 bytes
  };
  ASSERT_EQ(liar.compare(0, 4, "PK\x03\x04"), 0);
  put_size(22);
  const std::size_t central = liar.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put_size(central + 24);
  expect_failure<InternalFailure>(liar, "128 MiB");
}

// A member whose checksum does not match fails as damaged, whichever parser
// reads it (the fast one inflating on a second thread, or expat after it
// declines) and also where its XML breaks long before the end.
TEST(ParseXlsx, ADamagedMemberFailsAsSuchWhereverItsXmlBreaks) {
  std::string rows;
  for (int i = 0; i < 20000; ++i) rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"well-formed", sheet_part(rows)},
      {"left to expat", sheet_part("<!-- c -->" + rows)},
      {"broken at once", "<worksheet><sheetData><row></sheetData>" + rows},
  };
  for (const auto& [what, sheet] : cases) {
    ASSERT_GT(sheet.size(), 3u * 128 * 1024) << what;  // more than a few blocks
    std::string damaged = make_workbook(sheet);
    // The checksum of the only member, in its local header and in the central directory.
    ASSERT_EQ(damaged.compare(0, 4, "PK\x03\x04"), 0);
    damaged[14] = static_cast<char>(damaged[14] ^ 1);
    const std::size_t central = damaged.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    damaged[central + 16] = static_cast<char>(damaged[central + 16] ^ 1);
    SCOPED_TRACE(what);
    expect_failure<InternalFailure>(damaged, "无法读取 XLSX 中的 xl/worksheets/sheet1.xml");
  }
}

TEST(ParseXlsx, DeepNestingNeitherCrashesNorHides) {
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<is>";
  deep += "<t>深</t>";
  for (int i = 0; i < 200000; ++i) deep += "</is>";
  const std::string sheet = sheet_part("<row><c t=\"inlineStr\">" + deep + "</c></row>");
  EXPECT_EQ(parse_xlsx(make_workbook(sheet)), (Rows{{"深"}}));
}

// What the old tree parser let through: each of these parts is not
// well-formed, so the workbook fails with the parser's words and where it
// stopped, whichever of the two parts holds the fault.
TEST(ParseXlsx, EveryNotWellFormedPartFails) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"junk after the root", "<x/>junk"},
      {"a second root", "<x/><x/>"},
      {"a raw ampersand", "<x>a & b</x>"},
      {"a control character", "<x>a\x01</x>"},
      {"]]> in text", "<x>a]]>b</x>"},
      {"a reference to NUL", "<x>&#0;</x>"},
      {"an undeclared entity", "<x>a&nbsp;b</x>"},
      {"a duplicate attribute", "<x r=\"A1\" r=\"B1\"/>"},
      {"< in an attribute value", "<x r=\"<A1\"/>"},
      {"an unbound prefix", "<y:x/>"},
  };
  for (const auto& [what, fragment] : cases) {
    SCOPED_TRACE(what);
    const std::string in_cell =
        sheet_part("<row><c t=\"inlineStr\"><is><t>" + fragment + "</t></is></c></row>");
    const std::string in_root = "<worksheet><sheetData/>" + fragment + "</worksheet>";
    const std::string after_root = "<worksheet><sheetData/></worksheet>" + fragment;
    const std::string sheet =
        what.starts_with("junk") || what.starts_with("a second")                        ? after_root
        : what.find("attribute") != std::string::npos || what.starts_with("an unbound") ? in_root
                                                                                        : in_cell;
    expect_failure<InternalFailure>(make_workbook(sheet),
                                    "xl/worksheets/sheet1.xml 不是格式正确的 XML（第 ");
    const std::string shared = what.starts_with("junk") || what.starts_with("a second")
                                   ? "<sst><si><t>x</t></si></sst>" + fragment
                                   : "<sst><si>" + fragment + "</si></sst>";
    expect_failure<InternalFailure>(make_workbook(sheet_part(""), shared),
                                    "xl/sharedStrings.xml 不是格式正确的 XML（第 ");
  }
}

TEST(ParseXlsx, EntitiesOfTheDoctypeAreExpandedButNeverFetched) {
  const std::string doctype =
      "<!DOCTYPE worksheet [<!ENTITY name \"张三\"><!ENTITY both \"&name;，经理\">"
      "<!ENTITY outside SYSTEM \"secret.txt\">]>";
  const std::string sheet = doctype +
                            "<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>&name;</t>"
                            "</is></c><c r=\"B1\"><v>&both;</v></c><c r=\"C1\"><v>[&outside;]"
                            "</v></c></row></sheetData></worksheet>";
  EXPECT_EQ(parse_xlsx(make_workbook(sheet)), (Rows{{"张三", "张三，经理", "[]"}}));

  // Nested entities that would grow a few bytes into gigabytes stop early.
  std::string laughs = "<!DOCTYPE sst [<!ENTITY a0 \"hahahahahahahahahaha\">";
  for (int i = 1; i < 10; ++i) {
    const std::string prev = "&a" + std::to_string(i - 1) + ";";
    laughs += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += prev;
    laughs += "\">";
  }
  laughs += "]><sst><si><t>&a9;</t></si></sst>";
  expect_failure<InternalFailure>(make_workbook(sheet_part(""), laughs),
                                  "xl/sharedStrings.xml 不是格式正确的 XML");

  // A chain of entities, each the one before: the parser expands it by
  // calling itself once per link, which overflowed the stack and ended the
  // server. The declarations are refused before the chain can be used.
  std::string chain = "<!DOCTYPE sst [<!ENTITY e0 \"x\">";
  for (int i = 1; i <= 100000; ++i) {
    chain += "<!ENTITY e" + std::to_string(i) + " \"&e" + std::to_string(i - 1) + ";\">";
  }
  chain += "]><sst><si><t>&e100000;</t></si></sst>";
  expect_failure<InternalFailure>(make_workbook(sheet_part(""), chain),
                                  "xl/sharedStrings.xml 声明了超过 64 个实体，拒绝读取");
}

TEST(ParseXlsx, RefusesOnePieceOfMarkupBeyondTheLimit) {
  // Character data streams through; a comment or a start tag is held whole,
  // and one of 40 MiB outgrows the limit whatever blocks it arrives in.
  const std::string comment =
      sheet_part("<row><c><v>1</v></c></row><!--" + std::string(40u << 20, 'x') + "-->");
  expect_failure<InternalFailure>(make_workbook(comment), "16 MiB 的单个 XML 标记");
  const std::string text =
      sheet_part("<row><c><v>1" + std::string(17u << 20, ' ') + "</v></c></row>");
  EXPECT_EQ(parse_xlsx(make_workbook(text)), (Rows{{"1"}}));
}

}  // namespace
}  // namespace tavik
