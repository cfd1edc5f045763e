#pragma once
// One XML part of a workbook, parsed as it is inflated: a conforming,
// namespace-aware event parser (expat) that checks well-formedness, expands
// the entities a DOCTYPE declares within a small budget and never loads an
// external one. A reader derives from it and sees element starts and ends by
// local name, and character data.
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

typedef struct XML_ParserStruct* XML_Parser;

namespace tavik::roster {

class XmlStream {
 public:
  explicit XmlStream(std::string part_name);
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
  // Bytes the parser holds back after the last parse(): an unfinished piece
  // of markup, which it scans again from its start with every block.
  std::size_t pending() const { return pending_; }

 protected:
  // name is the element's local name; attributes alternate name and value
  // and end with a null pointer.
  virtual void on_start(std::string_view name, const char** attributes) = 0;
  virtual void on_end() = 0;
  virtual void on_text(const char* text, std::size_t length) = 0;

 private:
  friend struct XmlCallbacks;
  void create(std::string_view first_bytes);

  std::string part_name_;
  XML_Parser parser_ = nullptr;
  std::vector<char> first_;  // the first block, read before the encoding is known
  bool utf8_ = true;         // the part is parsed as UTF-8 (not UTF-16)
  std::string failure_;      // why the part is not well-formed
  std::exception_ptr refusal_;
  std::size_t depth_ = 0;
  std::size_t pending_ = 0;
  bool too_deep_ = false;
};

}  // namespace tavik::roster
