#pragma once
// One XML part of a workbook, parsed as it is inflated: a conforming,
// namespace-aware event parser (expat) that checks well-formedness, expands
// the entities a DOCTYPE declares within a small budget and never loads an
// external one. A reader derives from it and sees element starts and ends by
// local name, and character data.
//
// In the fast mode the part goes to XmlSubsetScanner instead; where that
// declines, parse() throws XmlSubsetDeclined and the caller reads the whole
// workbook again in the normal mode.
#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "roster/xml_subset_scanner.hpp"

typedef struct XML_ParserStruct* XML_Parser;

namespace tavik::roster {

// The fast mode met markup it leaves to expat.
struct XmlSubsetDeclined {};

enum class XmlMode { fast, expat };

class XmlStream : private XmlEventSink {
 public:
  XmlStream(std::string part_name, XmlMode mode);
  virtual ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  // Room for the next n bytes of the part; parse(k) then takes the first k of them.
  char* buffer(std::size_t n);
  // False when the part is not well-formed so far; xml_failure() then says why.
  // Throws at once when one piece of markup outgrows MAX_XML_TOKEN_BYTES.
  bool parse(std::size_t n, bool final);
  // The failure for a part that parse() found not well-formed.
  [[noreturn]] void throw_xml_failure() const;
  // After the last parse(): a refusal that a handler raised, if any.
  void rethrow_refusal() const;

  const std::string& part_name() const { return part_name_; }
  // Parsing in the fast mode, which never returns false from parse().
  bool fast() const { return scanner_ != nullptr; }
  // Bytes the parser holds back after the last parse(): an unfinished piece
  // of markup, which it scans again from its start with every block.
  std::size_t pending() const { return pending_; }

 protected:
  // name is the element's local name; attributes are those without a
  // namespace (a reader of these parts needs no other).
  virtual void on_start(std::string_view name, std::span<const XmlAttribute> attributes) = 0;
  virtual void on_end() = 0;
  virtual void on_text(const char* text, std::size_t length) = 0;

 private:
  friend struct XmlCallbacks;
  void create(std::string_view first_bytes);
  bool parse_fast(std::size_t n, bool final);
  void start(std::string_view local_name, std::span<const XmlAttribute> attributes) override;
  void end() override;
  void text(std::string_view text) override;

  std::string part_name_;
  XML_Parser parser_ = nullptr;
  std::vector<char> first_;  // the first block, read before the encoding is known
  bool utf8_ = true;         // the part is parsed as UTF-8 (not UTF-16)
  std::string failure_;      // why the part is not well-formed
  std::exception_ptr refusal_;
  std::size_t depth_ = 0;
  std::size_t pending_ = 0;
  bool too_deep_ = false;
  std::size_t entities_ = 0;  // declared so far
  // The fast mode: the scanner, and the bytes after the last piece it was
  // given (an unfinished tag), at the front of fast_buffer_.
  std::unique_ptr<XmlSubsetScanner> scanner_;
  std::unique_ptr<char[]> fast_buffer_;
  std::size_t fast_capacity_ = 0;
  std::size_t carried_ = 0;
  bool fast_started_ = false;
  std::vector<XmlAttribute> attributes_;  // the expat mode's, for on_start
};

}  // namespace tavik::roster
