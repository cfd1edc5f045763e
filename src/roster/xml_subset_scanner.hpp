#pragma once
// A fast reader for the plain XML that spreadsheet applications write:
// elements with ASCII names, attributes, character data with the predefined
// entities and character references, namespaces by prefix, an XML
// declaration, white space around the root. It checks every rule of
// well-formedness and of namespaces that such markup can break. Anything
// else (a comment, a processing instruction, CDATA, a DOCTYPE, a name outside
// ASCII, a raw carriage return, an entity in an attribute value, any error)
// it does not judge: it declines, and the caller parses the whole part again
// with expat, which then gives the verdict and its message. It is therefore
// never the judge of a part that is not well-formed, only of one that is.
//
// Why by hand: expat reads worksheet markup at some 150 MB/s, slower than
// inflating it, and a worksheet of 100 000 rows is 20 MB of it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::roster {

struct XmlAttribute {
  std::string_view name;
  std::string_view value;
};

class XmlEventSink {
 public:
  // The element's local name and its attributes that have no namespace
  // (namespace declarations and prefixed attributes are not among them).
  virtual void start(std::string_view local_name, std::span<const XmlAttribute> attributes) = 0;
  virtual void end() = 0;
  virtual void text(std::string_view text) = 0;

 protected:
  ~XmlEventSink() = default;
};

class XmlSubsetScanner {
 public:
  explicit XmlSubsetScanner(XmlEventSink& sink) : sink_(sink) {}

  // Scans the next piece of the part. A piece begins where the last one
  // ended and ends just before a '<' or at the end of the part, so that no
  // markup of a well-formed part is cut. False: the scanner declines.
  bool scan(std::string_view piece);
  // After the last piece: false unless the part was complete.
  bool finish() const;

 private:
  const char* start_tag(const char* p, const char* end);
  // Reports the start of an element whose tag has been read and checked.
  const char* open(std::string_view name, std::string_view local, std::size_t declared, bool empty,
                   const char* after);
  const char* end_tag(const char* p, const char* end);
  const char* declaration(const char* p, const char* end);
  // Character data from p up to the next '<' or end; returns where it stops.
  const char* character_data(const char* p, const char* end);
  bool bound(std::string_view prefix) const;

  XmlEventSink& sink_;
  enum class Place { prolog, root, epilog } place_ = Place::prolog;
  bool at_start_ = true;  // nothing of the part seen yet: a byte-order mark or declaration may come
  // The raw names of the open elements, one after another, and where each ends.
  std::string names_;
  std::vector<std::size_t> name_ends_;
  // Prefixes declared by the open elements, innermost last, and how many each element declared.
  std::vector<std::string> prefixes_;
  std::vector<std::size_t> declared_;
  std::vector<XmlAttribute> attributes_;
  std::vector<XmlAttribute> raw_;  // every attribute of the tag being read
};

}  // namespace tavik::roster
