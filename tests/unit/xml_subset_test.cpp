// The fast reader of workbook markup against expat: whatever the fast reader
// accepts, expat must accept with the same events; whatever either refuses,
// the verdict is expat's.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/fuzz_entry_points.hpp"

namespace tavik::roster {
namespace {

using fuzz::read_xml_part;
using fuzz::XmlOutcome;

bool agrees_with_expat(const std::string& part) {
  try {
    return fuzz::xml_part_agrees(part);
  } catch (const fuzz::OracleViolation&) {
    ADD_FAILURE() << "the readers disagree on: " << part
                  << "\nexpat: " << read_xml_part(part, XmlParserKind::expat, 4096).text;
    return false;
  }
}

const std::string DECL = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const std::string NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

TEST(XmlSubset, TakesOfficeMarkupAndReportsWhatExpatReports) {
  const std::vector<std::string> parts = {
      DECL + "<worksheet xmlns=\"" + NS +
          "\" xmlns:mc=\"urn:mc\" xmlns:x14ac=\"urn:x14ac\" mc:Ignorable=\"x14ac\">"
          "<dimension ref=\"A1:B2\"/><sheetData><row r=\"1\" spans=\"1:2\" "
          "x14ac:dyDescent=\"0.25\">"
          "<c r=\"A1\" t=\"s\"><v>0</v></c><c "
          "r=\"B1\"><v>12.5</v></c></row></sheetData></worksheet>",
      "\xEF\xBB\xBF" + DECL +
          "<sst><si><t xml:space=\"preserve\"> a &lt;&amp;&gt; b </t></si></sst>",
      "<?xml version='1.0'?><a>&quot;&apos;&#20013;&#x6587;&#x1F600;&#9;&#13;</a>\n\n",
      "<a  b = 'x\"y' c=\"x'y\" ><b/><b  /></a >",
      "<x:sst xmlns:x=\"" + NS + "\"><x:si><x:t>名 字</x:t><x:r><x:t>富</x:t></x:r></x:si></x:sst>",
      "<a xmlns=\"urn:a\"><b xmlns=\"\"><c xmlns:p=\"urn:p\" p:d=\"1\"/></b></a>",
      "<a p:x=\"1\" xmlns:p=\"urn:p\" x=\"2\">tab\tline\nend ]] > \xEF\xBF\xBD</a>",
      "<a><b>1</b><b>2</b>text<c/>more</a>",
  };
  for (const std::string& part : parts) {
    EXPECT_TRUE(agrees_with_expat(part)) << "the fast reader declined: " << part;
  }
}

TEST(XmlSubset, LeavesEveryFaultAndEveryRareFormToExpat) {
  // Each is either not well-formed (expat's verdict and message must stand)
  // or a form the fast reader does not judge (expat must then read it).
  const std::vector<std::string> parts = {
      "<a/>junk",
      "<a/><b/>",
      "<a>x & y</a>",
      "<a>\x01</a>",
      "<a>x]]>y</a>",
      "<a>&#0;</a>",
      "<a>&nbsp;</a>",
      "<a x=\"1\" x=\"2\"/>",
      "<a x=\"<\"/>",
      "<p:a/>",
      "<a p:x=\"1\"/>",
      "<!DOCTYPE a [<!ENTITY e \"v\">]><a>&e;</a>",
      "<a><!-- c --></a>",
      "<a><?pi x?></a>",
      "<a><![CDATA[x]]></a>",
      "<a>x\r\ny</a>",
      "<a>\xEF\xBF\xBE</a>",
      "<a xmlns:p=\"\"/>",
      "<a xmlns:p=\"http://www.w3.org/XML/1998/namespace\"/>",
      "<a><b></a>",
      "<a>",
      "",
      "<a x=\"1\"y=\"2\"/>",
      "<a x=1/>",
      "<?xml version=\"1.1\"?><a/>",
      "<a>\xC3</a>",
      "<a>\xED\xA0\x80</a>",
      "<a x=\"a&amp;b\"/>",
      "<a x=\"a\tb\"/>",
      "<a:b:c xmlns:a=\"u\"/>",
      "<a xmlns:p=\"u\" xmlns:q=\"u\" p:x=\"1\" q:x=\"2\"/>",
      "<xmlns:a/>",
      "  <a/>  <!-- -->",
      "<a>&#x;</a>",
      "<a>&#X41;</a>",
      "<a>&#xD800;</a>",
      "<a>&#1114112;</a>",
      "<?xml version=\"1.0\"?>",
      "<?xml-stylesheet href=\"a\"?><a/>",
      " <?xml version=\"1.0\"?><a/>",
      "<a></b>",
      "<1a/>",
      "<a xmlns:.p=\"u\"/>",
      "<p:.a xmlns:p=\"u\"/>",
      "<a p:-x=\"1\" xmlns:p=\"u\"/>",
      "<a/ >",
      "<a></a >x",
      "<a>\0</a>",
  };
  for (const std::string& part : parts) agrees_with_expat(part);
  // The first ones are faults: expat reports them, and the subset parser,
  // which the workbook reader starts with, declines them.
  for (const std::string part : {"<a/>junk", "<p:a/>", "<a>x & y</a>"}) {
    EXPECT_EQ(read_xml_part(part, XmlParserKind::expat, 4096).kind, XmlOutcome::failure) << part;
    EXPECT_EQ(read_xml_part(part, XmlParserKind::subset, 4096).kind, XmlOutcome::declined) << part;
  }
}

// Random edits of a small worksheet with the characters that matter to XML:
// the fast reader may decline any of them, but what it takes must be what
// expat reports.
TEST(XmlSubset, RandomEditsNeverMakeTheTwoReadersDisagree) {
  const std::string base = DECL + "<worksheet xmlns=\"" + NS +
                           "\" xmlns:x=\"urn:x\"><sheetData><row r=\"1\" x:y=\"2\"><c r=\"A1\" "
                           "t=\"s\"><v>0</v></c><c r=\"B1\" t=\"inlineStr\"><is><t>名 &amp; "
                           "&#x41;</t></is></c></row></sheetData></worksheet>\n";
  const std::string alphabet[] = {"<",    ">",    "/",  "&",     ";",  "'",  "\"", "=",    " ",
                                  ":",    "x",    "#",  "]",     "\r", "\t", "\n", "\x01", "\xEF",
                                  "\xBF", "\xBE", "名", "xmlns", "&#", "<!", "<?", "</c>", "<c/>"};
  std::mt19937 random(20261216);
  int taken = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string part = base;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % (part.size() + 1);
      const std::string& piece = alphabet[random() % std::size(alphabet)];
      switch (random() % 3) {
        case 0:
          part.insert(at, piece);
          break;
        case 1:
          part.erase(at, 1 + random() % 3);
          break;
        default:
          part.replace(at, 1, piece);
          break;
      }
    }
    if (agrees_with_expat(part)) ++taken;
  }
  // Most edits break the markup; enough of them do not for the rule to be tested.
  EXPECT_GT(taken, 100);
}

}  // namespace
}  // namespace tavik::roster
