/*
 * Builds the parser chosen for a part, tells the part's encoding from its first two bytes, and
 * throws the message a parser left in failure_.
 */
#include "roster/xml_part_parser.hpp"

#include "common/failure.hpp"
#include "roster/expat_part_parser.hpp"
#include "roster/subset_part_parser.hpp"

namespace tavik::roster {

void XmlPartParser::throw_xml_failure() const {
  throw InternalFailure(failure_);
}

std::unique_ptr<XmlPartParser> make_xml_parser(XmlParserKind kind, std::string part_name,
                                               XmlEventSink& reader) {
  if (kind == XmlParserKind::subset)
    return std::make_unique<SubsetPartParser>(std::move(part_name), reader);
  return std::make_unique<ExpatPartParser>(std::move(part_name), reader);
}

const char* xml_part_encoding(std::string_view first_bytes) {
  if (first_bytes.size() < 2) return "UTF-8";
  const auto b0 = static_cast<unsigned char>(first_bytes[0]);
  const auto b1 = static_cast<unsigned char>(first_bytes[1]);
  // Without a byte-order mark, the zero half of a leading ASCII character shows the order: 3C 00
  // is little-endian, 00 3C big-endian, and 3C 3F falls through to UTF-8.
  if ((b0 == 0xFF && b1 == 0xFE) || (b0 != 0 && b1 == 0)) return "UTF-16LE";
  if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 != 0)) return "UTF-16BE";
  return "UTF-8";
}

}  // namespace tavik::roster
