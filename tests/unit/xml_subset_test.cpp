// The fast reader of workbook markup against expat: whatever the fast reader
// accepts, expat must accept with the same events; whatever either refuses,
// the verdict is expat's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "roster/xml_stream.hpp"

namespace tavik::roster {
namespace {

class Recorder final : public XmlStream {
 public:
  explicit Recorder(XmlMode mode) : XmlStream("xl/test.xml", mode) {}
  std::string events;

  // Text comes in pieces that differ between the readers; only their sum counts.
  void flush() {
    if (!text_.empty()) events += "{" + text_ + "}";
    text_.clear();
  }

 private:
  void on_start(std::string_view name, std::span<const XmlAttribute> attributes) override {
    flush();
    events += "<" + std::string(name);
    for (const XmlAttribute& a : attributes) {
      events += " " + std::string(a.name) + "=[" + std::string(a.value) + "]";
    }
    events += ">";
  }
  void on_end() override {
    flush();
    events += "</>";
  }
  void on_text(const char* text, std::size_t length) override { text_.append(text, length); }

  std::string text_;
};

struct Outcome {
  enum Kind { events, failure, declined } kind;
  std::string text;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  static const char* names[] = {"events", "failure", "declined"};
  return out << names[o.kind] << ": " << o.text;
}

// Feeds the part in blocks of `block` bytes, as the archive reader does.
Outcome read(const std::string& part, XmlMode mode, std::size_t block) {
  Recorder recorder(mode);
  try {
    std::size_t at = 0;
    for (;;) {
      const std::size_t n = std::min(block, part.size() - at);
      std::memcpy(recorder.buffer(std::max<std::size_t>(n, 1)), part.data() + at, n);
      at += n;
      if (!recorder.parse(n, n == 0)) recorder.throw_xml_failure();
      if (n == 0) break;
    }
  } catch (const XmlSubsetDeclined&) {
    return {Outcome::declined, ""};
  } catch (const InternalFailure& failure) {
    return {Outcome::failure, failure.what()};
  }
  recorder.flush();
  return {Outcome::events, recorder.events};
}

// Checks the one rule that makes the fast reader safe, for several block
// sizes; returns whether the fast reader took the part.
bool agrees_with_expat(const std::string& part) {
  const Outcome expat = read(part, XmlMode::expat, 4096);
  bool taken = false;
  for (std::size_t block : {std::size_t{1}, std::size_t{5}, std::size_t{64}, part.size() + 1}) {
    const Outcome fast = read(part, XmlMode::fast, block);
    if (fast.kind == Outcome::declined) continue;
    EXPECT_EQ(fast, expat) << "block " << block << " part: " << part;
    taken = true;
  }
  return taken;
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
      "<a/ >",
      "<a></a >x",
      "<a>\0</a>",
  };
  for (const std::string& part : parts) agrees_with_expat(part);
  // The first ones are faults: expat reports them, and so does the mode the
  // workbook reader starts in, by declining.
  for (const std::string part : {"<a/>junk", "<p:a/>", "<a>x & y</a>"}) {
    EXPECT_EQ(read(part, XmlMode::expat, 4096).kind, Outcome::failure) << part;
    EXPECT_EQ(read(part, XmlMode::fast, 4096).kind, Outcome::declined) << part;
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
