#include "roster/xml_subset_scanner.hpp"

#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "roster/cell_text.hpp"

namespace tavik::roster {

namespace {

// More attributes on one tag than this are left to expat: the duplicate
// checks below compare every pair.
constexpr std::size_t MAX_ATTRIBUTES = 64;

constexpr std::string_view XML_NAMESPACE = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view XMLNS_NAMESPACE = "http://www.w3.org/2000/xmlns/";

enum : std::uint8_t {
  NAME_START = 1,  // may begin a name (ASCII only; ':' is left to expat)
  NAME = 2,        // may continue a name
  SPACE = 4,       // white space between markup
  TEXT_STOP = 8,   // ends a plain run of character data
  VALUE_STOP = 16  // ends a plain run of an attribute value
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    std::uint8_t k = 0;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (letter || c == '_') k |= NAME_START | NAME;
    if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == ':') k |= NAME;
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') k |= SPACE;
    // Controls other than tab and line feed (a carriage return would be
    // normalised), markup, "]]>" and U+FFFE/U+FFFF (which begin with 0xEF).
    if ((c < 0x20 && c != '\t' && c != '\n') || c == '<' || c == '&' || c == ']' || c == 0xEF)
      k |= TEXT_STOP;
    // In a value also tab and line feed (they are normalised to spaces) and the quotes.
    if (c < 0x20 || c == '<' || c == '&' || c == '"' || c == '\'' || c == 0xEF) k |= VALUE_STOP;
    classes[static_cast<std::size_t>(c)] = k;
  }
  return classes;
}

constexpr std::array<std::uint8_t, 256> CLASSES = make_classes();

inline bool is(char c, std::uint8_t k) {
  return (CLASSES[static_cast<unsigned char>(c)] & k) != 0;
}

inline const char* skip_space(const char* p, const char* end) {
  while (p < end && is(*p, SPACE)) ++p;
  return p;
}

inline const char* skip_name(const char* p, const char* end) {
  while (p < end && is(*p, NAME)) ++p;
  return p;
}

// U+FFFE and U+FFFF are no XML characters; in valid UTF-8 they are EF BF BE/BF.
inline bool is_non_character(const char* p) {
  return static_cast<unsigned char>(p[1]) == 0xBF &&
         (static_cast<unsigned char>(p[2]) == 0xBE || static_cast<unsigned char>(p[2]) == 0xBF);
}

// A name with a namespace prefix splits at its only colon; false when it has
// more than one colon, or its local part does not begin as a name must.
bool split_name(std::string_view name, std::string_view& prefix, std::string_view& local) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) {
    prefix = {};
    local = name;
    return true;
  }
  if (colon + 1 == name.size() || !is(name[colon + 1], NAME_START) ||
      name.find(':', colon + 1) != std::string_view::npos) {
    return false;
  }
  prefix = name.substr(0, colon);
  local = name.substr(colon + 1);
  return true;
}

bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The text an entity or character reference (between '&' and ';') stands
// for, written to out; 0 when the scanner leaves it to expat.
std::size_t reference(std::string_view name, char* out) {
  if (name == "lt") return out[0] = '<', 1;
  if (name == "gt") return out[0] = '>', 1;
  if (name == "amp") return out[0] = '&', 1;
  if (name == "quot") return out[0] = '"', 1;
  if (name == "apos") return out[0] = '\'', 1;
  if (name.size() < 2 || name[0] != '#') return 0;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 7) return 0;
  std::uint32_t value = 0;
  for (char d : digits) {
    std::uint32_t v;
    if (d >= '0' && d <= '9') {
      v = static_cast<std::uint32_t>(d - '0');
    } else if (hex && d >= 'a' && d <= 'f') {
      v = static_cast<std::uint32_t>(d - 'a' + 10);
    } else if (hex && d >= 'A' && d <= 'F') {
      v = static_cast<std::uint32_t>(d - 'A' + 10);
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + v;
  }
  if (!is_xml_char(value)) return 0;
  std::size_t length = 0;
  U8_APPEND_UNSAFE(out, length, value);
  return length;
}

}  // namespace

bool XmlSubsetScanner::scan(std::string_view piece) {
  if (piece.empty()) return true;
  // Pieces end before a '<', so they never cut a character in two.
  if (!is_valid_utf8(piece)) return false;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  if (at_start_) {
    at_start_ = false;
    if (end - p >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
    if (end - p >= 5 && std::memcmp(p, "<?xml", 5) == 0) {
      p = declaration(p, end);
      if (p == nullptr) return false;
    }
  }
  while (p < end) {
    if (*p != '<') {
      p = character_data(p, end);
      if (p == nullptr) return false;
      continue;
    }
    if (end - p < 2) return false;
    if (p[1] == '/') {
      p = end_tag(p, end);
    } else if (is(p[1], NAME_START)) {
      p = start_tag(p, end);
    } else {
      return false;  // a comment, CDATA, a DOCTYPE, a processing instruction, or an error
    }
    if (p == nullptr) return false;
  }
  return true;
}

bool XmlSubsetScanner::finish() const {
  return place_ == Place::epilog;
}

const char* XmlSubsetScanner::declaration(const char* p, const char* end) {
  // <?xml version="1.0" [encoding="UTF-8"] [standalone="yes|no"] ?>, nothing else.
  p += 5;
  const auto pseudo_attribute = [&](std::string_view name, std::string_view& value) {
    const char* q = skip_space(p, end);
    if (q == p || static_cast<std::size_t>(end - q) < name.size() ||
        std::string_view(q, name.size()) != name) {
      return false;
    }
    q = skip_space(q + name.size(), end);
    if (q == end || *q != '=') return false;
    q = skip_space(q + 1, end);
    if (q == end || (*q != '"' && *q != '\'')) return false;
    const char quote = *q++;
    const char* close = q;
    while (close < end && *close != quote && *close != '<') ++close;
    if (close == end || *close != quote) return false;
    value = std::string_view(q, static_cast<std::size_t>(close - q));
    p = close + 1;
    return true;
  };
  std::string_view value;
  if (!pseudo_attribute("version", value) || value != "1.0") return nullptr;
  const char* before = p;
  if (pseudo_attribute("encoding", value)) {
    if (!equals_ignoring_case(value, "utf-8")) return nullptr;
  } else {
    p = before;
  }
  before = p;
  if (pseudo_attribute("standalone", value)) {
    if (value != "yes" && value != "no") return nullptr;
  } else {
    p = before;
  }
  p = skip_space(p, end);
  if (end - p < 2 || p[0] != '?' || p[1] != '>') return nullptr;
  return p + 2;
}

const char* XmlSubsetScanner::character_data(const char* p, const char* end) {
  if (place_ != Place::root) {
    // Outside the root only white space; expat reports none of it.
    p = skip_space(p, end);
    return p == end || *p == '<' ? p : nullptr;
  }
  const char* run = p;
  while (p < end) {
    if (!is(*p, TEXT_STOP)) {
      ++p;
      continue;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '<') break;
    if (c == ']') {
      if (end - p >= 3 && p[1] == ']' && p[2] == '>') return nullptr;
      ++p;
    } else if (c == 0xEF) {
      if (is_non_character(p)) return nullptr;
      ++p;
    } else if (c == '&') {
      const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(end - p), 12);
      const char* semi = static_cast<const char*>(std::memchr(p, ';', room));
      if (semi == nullptr) return nullptr;
      char out[4];
      const std::size_t n =
          reference(std::string_view(p + 1, static_cast<std::size_t>(semi - p - 1)), out);
      if (n == 0) return nullptr;
      if (p != run) sink_.text(std::string_view(run, static_cast<std::size_t>(p - run)));
      sink_.text(std::string_view(out, n));
      p = semi + 1;
      run = p;
    } else {
      return nullptr;  // a control character or a carriage return
    }
  }
  if (p != run) sink_.text(std::string_view(run, static_cast<std::size_t>(p - run)));
  return p;
}

bool XmlSubsetScanner::bound(std::string_view prefix) const {
  for (auto it = prefixes_.rbegin(); it != prefixes_.rend(); ++it) {
    if (*it == prefix) return true;
  }
  return false;
}

const char* XmlSubsetScanner::start_tag(const char* p, const char* end) {
  if (place_ == Place::epilog) return nullptr;  // a second root
  const char* const name_begin = p + 1;
  const char* n = name_begin;
  bool colon = false;  // some name of the tag has a prefix
  while (n < end && is(*n, NAME)) colon |= *n++ == ':';
  const std::string_view name(name_begin, static_cast<std::size_t>(n - name_begin));
  raw_.clear();
  bool empty = false;
  for (;;) {
    const char* after_name = n;
    n = skip_space(n, end);
    if (n == end) return nullptr;
    if (*n == '>') {
      ++n;
      break;
    }
    if (*n == '/') {
      if (end - n < 2 || n[1] != '>') return nullptr;
      n += 2;
      empty = true;
      break;
    }
    if (n == after_name || !is(*n, NAME_START)) return nullptr;
    const char* attribute_begin = n;
    while (n < end && is(*n, NAME)) colon |= *n++ == ':';
    const std::string_view attribute(attribute_begin,
                                     static_cast<std::size_t>(n - attribute_begin));
    n = skip_space(n, end);
    if (n == end || *n != '=') return nullptr;
    n = skip_space(n + 1, end);
    if (n == end || (*n != '"' && *n != '\'')) return nullptr;
    const char quote = *n++;
    const char* value = n;
    for (;; ++n) {
      if (n == end) return nullptr;
      if (!is(*n, VALUE_STOP)) continue;
      if (*n == quote) break;
      if (*n == '"' || *n == '\'') continue;
      if (static_cast<unsigned char>(*n) == 0xEF && !is_non_character(n)) continue;
      return nullptr;  // markup, a reference, a character to normalise, a non-character
    }
    raw_.push_back({attribute, std::string_view(value, static_cast<std::size_t>(n - value))});
    ++n;
    if (raw_.size() > MAX_ATTRIBUTES) return nullptr;
  }

  if (name_ends_.size() + 1 > MAX_XML_DEPTH) return nullptr;
  if (!colon) {
    // No prefixes: only duplicates and the default namespace to check.
    attributes_.clear();
    for (std::size_t i = 0; i < raw_.size(); ++i) {
      const XmlAttribute& a = raw_[i];
      for (std::size_t j = 0; j < i; ++j) {
        if (raw_[j].name == a.name) return nullptr;
      }
      if (a.name == "xmlns") {
        if (a.value == XML_NAMESPACE || a.value == XMLNS_NAMESPACE) return nullptr;
      } else {
        attributes_.push_back(a);
      }
    }
    return open(name, name, 0, empty, n);
  }

  std::string_view prefix;
  std::string_view local;
  if (!split_name(name, prefix, local) || prefix == "xml" || prefix == "xmlns") return nullptr;

  std::size_t declared = 0;
  attributes_.clear();
  for (std::size_t i = 0; i < raw_.size(); ++i) {
    const XmlAttribute& a = raw_[i];
    for (std::size_t j = 0; j < i; ++j) {
      if (raw_[j].name == a.name) return nullptr;
    }
    std::string_view a_prefix;
    std::string_view a_local;
    if (!split_name(a.name, a_prefix, a_local)) return nullptr;
    if (a.value == XML_NAMESPACE || a.value == XMLNS_NAMESPACE) {
      if (a.name == "xmlns" || a_prefix == "xmlns") return nullptr;
    }
    if (a.name == "xmlns") continue;  // the default namespace: it names no prefix
    if (a_prefix == "xmlns") {
      if (a_local == "xml" || a_local == "xmlns" || a.value.empty()) return nullptr;
      prefixes_.emplace_back(a_local);
      ++declared;
      continue;
    }
    if (a_prefix.empty()) {
      attributes_.push_back(a);
      continue;
    }
    // Two prefixed attributes of one local name might name one attribute
    // twice; that judgement is expat's.
    for (std::size_t j = 0; j < i; ++j) {
      std::string_view other_prefix;
      std::string_view other_local;
      split_name(raw_[j].name, other_prefix, other_local);
      if (!other_prefix.empty() && other_prefix != "xmlns" && other_local == a_local)
        return nullptr;
    }
  }
  // Prefixes may be used before their declaration on the same tag.
  bool ok = prefix.empty() || bound(prefix);
  for (const XmlAttribute& a : raw_) {
    std::string_view a_prefix;
    std::string_view a_local;
    split_name(a.name, a_prefix, a_local);
    if (!a_prefix.empty() && a_prefix != "xml" && a_prefix != "xmlns" && !bound(a_prefix))
      ok = false;
  }
  if (!ok) {
    prefixes_.resize(prefixes_.size() - declared);
    return nullptr;
  }

  return open(name, local, declared, empty, n);
}

const char* XmlSubsetScanner::open(std::string_view name, std::string_view local,
                                   std::size_t declared, bool empty, const char* after) {
  place_ = Place::root;
  sink_.start(local, attributes_);
  if (empty) {
    prefixes_.resize(prefixes_.size() - declared);
    sink_.end();
    if (name_ends_.empty()) place_ = Place::epilog;
  } else {
    names_.append(name);
    name_ends_.push_back(names_.size());
    declared_.push_back(declared);
  }
  return after;
}

const char* XmlSubsetScanner::end_tag(const char* p, const char* end) {
  if (name_ends_.empty()) return nullptr;
  const char* const name_begin = p + 2;
  const char* n = skip_name(name_begin, end);
  const std::size_t name_begin_at = name_ends_.size() == 1 ? 0 : name_ends_[name_ends_.size() - 2];
  const std::string_view open =
      std::string_view(names_).substr(name_begin_at, name_ends_.back() - name_begin_at);
  if (std::string_view(name_begin, static_cast<std::size_t>(n - name_begin)) != open)
    return nullptr;
  n = skip_space(n, end);
  if (n == end || *n != '>') return nullptr;
  names_.resize(name_begin_at);
  name_ends_.pop_back();
  prefixes_.resize(prefixes_.size() - declared_.back());
  declared_.pop_back();
  sink_.end();
  if (name_ends_.empty()) place_ = Place::epilog;
  return n + 1;
}

}  // namespace tavik::roster
