#pragma once
// expat as a parser of a part: a conforming, namespace-aware event parser
// that checks well-formedness, expands the entities a DOCTYPE declares within
// a small budget and never loads an external one.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "roster/xml_part_parser.hpp"
#include "roster/xml_subset_scanner.hpp"

typedef struct XML_ParserStruct* XML_Parser;

namespace tavik::roster {

class ExpatPartParser final : public XmlPartParser {
 public:
  ExpatPartParser(std::string part_name, XmlEventSink& reader)
      : XmlPartParser(std::move(part_name), reader) {}
  ~ExpatPartParser() override;

  char* buffer(std::size_t n) override;
  bool parse(std::size_t n, bool final) override;

 private:
  friend struct ExpatCallbacks;
  void create(std::string_view first_bytes);

  XML_Parser parser_ = nullptr;
  std::vector<char> first_;  // the first block, read before the encoding is known
  bool utf8_ = true;         // the part is parsed as UTF-8 (not UTF-16)
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::size_t entities_ = 0;              // declared so far
  std::vector<XmlAttribute> attributes_;  // of the element being started
};

}  // namespace tavik::roster
