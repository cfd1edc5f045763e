#include "roster/expat_part_parser.hpp"

// Debian's expat is built with DTD support; the header declares the entity
// budget functions only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include "common/failure.hpp"
#include "roster/cell_text.hpp"

namespace tavik::roster {

namespace {

// Separates namespace and local name in the names expat reports; it cannot
// occur in XML 1.0 text, so no namespace name can contain it.
constexpr char NS_SEPARATOR = '\x01';

// Entities declared in a DOCTYPE may expand to at most this many times the
// part's own bytes once they have produced the first MiB.
constexpr float MAX_ENTITY_AMPLIFICATION = 4.0f;
constexpr unsigned long long ENTITY_ACTIVATION_BYTES = 1024 * 1024;

// Backwards from the end: the namespace name before the separator is long
// (some sixty bytes for a worksheet's), the local name a few letters.
std::string_view local_name(const char* name) {
  const char* end = name + std::strlen(name);
  const char* local = end;
  while (local != name && local[-1] != NS_SEPARATOR) --local;
  return {local, static_cast<std::size_t>(end - local)};
}

}  // namespace

// The C callbacks. The reader's events go through the parser's GuardedSink,
// so that nothing unwinds through expat.
struct ExpatCallbacks {
  static void start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* parser = static_cast<ExpatPartParser*>(user);
    // expat keeps every open element; so deep a part is refused at once.
    if (++parser->depth_ > MAX_XML_DEPTH) {
      if (!parser->too_deep_) {
        parser->too_deep_ = true;
        XML_StopParser(parser->parser_, XML_FALSE);
      }
      return;
    }
    parser->events_.guard([&] {
      // Prefixed attributes come as namespace, separator, local name.
      auto& list = parser->attributes_;
      list.clear();
      for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        if (std::strchr(a[0], NS_SEPARATOR) == nullptr) list.push_back({a[0], a[1]});
      }
    });
    parser->events_.start(local_name(name), parser->attributes_);
  }
  static void end(void* user, const XML_Char*) {
    auto* parser = static_cast<ExpatPartParser*>(user);
    --parser->depth_;
    parser->events_.end();
  }
  static void entity_declared(void* user, const XML_Char*, int, const XML_Char*, int,
                              const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* parser = static_cast<ExpatPartParser*>(user);
    if (++parser->entities_ == MAX_XML_ENTITIES + 1) XML_StopParser(parser->parser_, XML_FALSE);
  }
  static void text(void* user, const XML_Char* text, int length) {
    auto* parser = static_cast<ExpatPartParser*>(user);
    parser->events_.text({text, static_cast<std::size_t>(length)});
  }
};

ExpatPartParser::~ExpatPartParser() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

void ExpatPartParser::create(std::string_view first_bytes) {
  const char* encoding = xml_part_encoding(first_bytes);
  utf8_ = std::string_view(encoding) == "UTF-8";
  parser_ = XML_ParserCreateNS(encoding, NS_SEPARATOR);
  if (parser_ == nullptr) throw std::bad_alloc();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, ExpatCallbacks::start, ExpatCallbacks::end);
  XML_SetCharacterDataHandler(parser_, ExpatCallbacks::text);
  XML_SetEntityDeclHandler(parser_, ExpatCallbacks::entity_declared);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser_, MAX_ENTITY_AMPLIFICATION);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser_, ENTITY_ACTIVATION_BYTES);
  // No external entity handler and no parameter entity parsing: nothing
  // outside the part is ever read.
}

char* ExpatPartParser::buffer(std::size_t n) {
  if (parser_ == nullptr) {
    first_.resize(n);
    return first_.data();
  }
  void* room = XML_GetBuffer(parser_, static_cast<int>(n));
  if (room == nullptr) throw std::bad_alloc();
  return static_cast<char*>(room);
}

bool ExpatPartParser::parse(std::size_t n, bool final) {
  XML_Status status;
  if (parser_ == nullptr) {
    create(std::string_view(first_.data(), n));
    status = XML_Parse(parser_, first_.data(), static_cast<int>(n), final);
    first_ = {};
  } else {
    status = XML_ParseBuffer(parser_, static_cast<int>(n), final);
  }
  int offset = 0;
  int size = 0;
  const char* context = XML_GetInputContext(parser_, &offset, &size);
  if (entities_ > MAX_XML_ENTITIES) {
    throw InternalFailure("XLSX 中的 " + part_name_ + " 声明了超过 " +
                          std::to_string(MAX_XML_ENTITIES) + " 个实体，拒绝读取");
  }
  if (too_deep_) {
    throw InternalFailure("XLSX 中的 " + part_name_ + " 的元素嵌套超过 " +
                          std::to_string(MAX_XML_DEPTH) + " 层，拒绝读取");
  }
  if (status != XML_STATUS_OK) {
    const XML_Error code = XML_GetErrorCode(parser_);
    if (code == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
    // Bytes that are no UTF-8 get the same words whatever the parser calls them.
    if (utf8_ && context != nullptr && offset < size) {
      const auto* s = reinterpret_cast<const std::uint8_t*>(context + offset);
      const std::int32_t length = std::min(size - offset, 4);
      std::int32_t i = 0;
      UChar32 c;
      U8_NEXT(s, i, length, c);
      if (c < 0) {
        failure_ = "XLSX 中的 " + part_name_ + " 不是格式正确的 XML：含有无效的 UTF-8 字节";
        return false;
      }
    }
    failure_ = "XLSX 中的 " + part_name_ + " 不是格式正确的 XML（第 " +
               std::to_string(XML_GetCurrentByteIndex(parser_)) + " 字节处）：" +
               XML_ErrorString(code);
    return false;
  }
  // What the parser holds back is one unfinished piece of markup; it must not
  // grow without bound.
  pending_ = context != nullptr && offset <= size ? static_cast<std::size_t>(size - offset) : 0;
  if (pending_ > MAX_XML_TOKEN_BYTES) {
    throw InternalFailure("XLSX 中的 " + part_name_ + " 含有超过 " +
                          std::to_string(MAX_XML_TOKEN_BYTES / (1024 * 1024)) +
                          " MiB 的单个 XML 标记，拒绝读取");
  }
  return true;
}

}  // namespace tavik::roster
