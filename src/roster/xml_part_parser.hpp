#pragma once
// One XML part of a workbook, parsed as it is inflated by either of two
// parsers of one shape: SubsetPartParser, fast, for the plain markup that
// spreadsheet applications write, which declines everything else; and
// ExpatPartParser, a conforming namespace-aware parser that judges any part.
// A reader of a part is an XmlEventSink: it sees element starts and ends by
// local name, and character data.
//
// read_with_fallback is the adapter between the two: whatever the subset
// parser declines is read again from the start by expat, so that every
// verdict on a part that is not well-formed, and its message, is expat's.
#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "roster/xml_subset_scanner.hpp"

namespace tavik::roster {

// The subset parser met markup it leaves to expat.
struct XmlSubsetDeclined {};

enum class XmlParserKind { subset, expat };

// The reader behind a parser. Nothing may unwind through a parser (expat is
// C), and a part that is not well-formed fails as such whatever a reader
// found before: so the first exception the reader throws is kept, the reader
// hears nothing more, and the parser goes on to check the rest of the part.
class GuardedSink final : public XmlEventSink {
 public:
  explicit GuardedSink(XmlEventSink& reader) : reader_(reader) {}

  void start(std::string_view local_name, std::span<const XmlAttribute> attributes) override {
    guard([&] { reader_.start(local_name, attributes); });
  }
  void end() override {
    guard([&] { reader_.end(); });
  }
  void text(std::string_view text) override {
    guard([&] { reader_.text(text); });
  }
  // Runs work that belongs to an event, unless the reader has thrown; what
  // it throws is kept as the reader's.
  template <class Work>
  void guard(Work work) noexcept {
    if (refusal_) return;
    try {
      work();
    } catch (...) {
      refusal_ = std::current_exception();
    }
  }
  // After the last event: the exception kept, if any.
  void rethrow() const {
    if (refusal_) std::rethrow_exception(refusal_);
  }

 private:
  XmlEventSink& reader_;
  std::exception_ptr refusal_;
};

class XmlPartParser {
 public:
  virtual ~XmlPartParser() = default;
  XmlPartParser(const XmlPartParser&) = delete;
  XmlPartParser& operator=(const XmlPartParser&) = delete;

  // Room for the next n bytes of the part; parse(k) then takes the first k of them.
  virtual char* buffer(std::size_t n) = 0;
  // False when the part is not well-formed so far; throw_xml_failure() then
  // says why. Throws at once for a part it refuses whole (one piece of markup
  // beyond MAX_XML_TOKEN_BYTES, too deep, too many entities), and
  // XmlSubsetDeclined where the subset parser leaves the part to expat.
  virtual bool parse(std::size_t n, bool final) = 0;

  const std::string& part_name() const { return part_name_; }
  // Bytes held back after the last parse(): an unfinished piece of markup,
  // which is scanned again from its start with every block.
  std::size_t pending() const { return pending_; }
  // The failure for a part that parse() found not well-formed.
  [[noreturn]] void throw_xml_failure() const;
  // After the last parse(): the exception the reader threw, if any.
  void rethrow_refusal() const { events_.rethrow(); }

 protected:
  XmlPartParser(std::string part_name, XmlEventSink& reader)
      : part_name_(std::move(part_name)), events_(reader) {}

  std::string part_name_;
  GuardedSink events_;
  std::string failure_;  // why the part is not well-formed
  std::size_t pending_ = 0;
};

// A parser of the given kind for the part, whose events go to reader.
std::unique_ptr<XmlPartParser> make_xml_parser(XmlParserKind kind, std::string part_name,
                                               XmlEventSink& reader);

// The encoding a part is read in, from its first bytes: "UTF-16LE" or
// "UTF-16BE" (with or without a byte-order mark), else "UTF-8", whatever its
// declaration says, as Office writes it.
const char* xml_part_encoding(std::string_view first_bytes);

// The adapter of the two parsers: read(kind) with the subset parser and,
// where it declines, read again from the start with expat.
template <class Read>
auto read_with_fallback(Read read) {
  try {
    return read(XmlParserKind::subset);
  } catch (const XmlSubsetDeclined&) {
    return read(XmlParserKind::expat);
  }
}

}  // namespace tavik::roster
