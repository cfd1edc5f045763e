#pragma once
// The fast parser of a part: XmlSubsetScanner fed in pieces that end before
// a '<', so that no markup of a well-formed part is cut. It never returns
// false from parse(): where the scanner declines, or the part is UTF-16, or
// an unfinished piece of markup or a run of text outgrows what it holds
// back, it throws XmlSubsetDeclined.
#include <cstddef>
#include <memory>
#include <string>

#include "roster/xml_part_parser.hpp"
#include "roster/xml_subset_scanner.hpp"

namespace tavik::roster {

class SubsetPartParser final : public XmlPartParser {
 public:
  SubsetPartParser(std::string part_name, XmlEventSink& reader)
      : XmlPartParser(std::move(part_name), reader), scanner_(events_) {}

  char* buffer(std::size_t n) override;
  bool parse(std::size_t n, bool final) override;

 private:
  XmlSubsetScanner scanner_;
  // The bytes after the last piece scanned (an unfinished tag) are at the
  // front, the block being added after them.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t carried_ = 0;
  bool started_ = false;
};

}  // namespace tavik::roster
