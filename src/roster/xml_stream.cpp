#include "roster/xml_stream.hpp"

// Debian's expat is built with DTD support; the header declares the entity
// budget functions only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>
#include <unicode/utf8.h>

#include <climits>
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

// Bytes the fast mode holds back between blocks before it leaves the part to
// expat, which streams long text and holds long markup within its own limit.
constexpr std::size_t MAX_FAST_CARRY_BYTES = 1024 * 1024;

// The encoding a part is read in, from its first bytes: UTF-16 in either
// byte order (with or without a byte-order mark), else UTF-8, whatever its
// declaration says, as Office writes it and as the readers before did.
const char* part_encoding(std::string_view part) {
  if (part.size() < 2) return "UTF-8";
  const auto b0 = static_cast<unsigned char>(part[0]);
  const auto b1 = static_cast<unsigned char>(part[1]);
  if ((b0 == 0xFF && b1 == 0xFE) || (b0 != 0 && b1 == 0)) return "UTF-16LE";
  if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0 && b1 != 0)) return "UTF-16BE";
  return "UTF-8";
}

// Backwards from the end: the namespace name before the separator is long
// (some sixty bytes for a worksheet's), the local name a few letters.
std::string_view local_name(const char* name) {
  const char* end = name + std::strlen(name);
  const char* local = end;
  while (local != name && local[-1] != NS_SEPARATOR) --local;
  return {local, static_cast<std::size_t>(end - local)};
}

}  // namespace

// The C callbacks: nothing may unwind through the parser, so a failure in a
// reader is kept and the reader hears nothing more, while the parser goes on
// to check the rest of the part (a part that is not well-formed fails as
// such, whatever a reader found before).
struct XmlCallbacks {
  static void start(void* user, const XML_Char* name, const XML_Char** attributes) {
    auto* stream = static_cast<XmlStream*>(user);
    // The parser keeps every open element; so deep a part is refused at once.
    if (++stream->depth_ > MAX_XML_DEPTH) {
      if (!stream->too_deep_) {
        stream->too_deep_ = true;
        XML_StopParser(stream->parser_, XML_FALSE);
      }
      return;
    }
    if (stream->refusal_) return;
    try {
      // Prefixed attributes come as namespace, separator, local name.
      auto& list = stream->attributes_;
      list.clear();
      for (const XML_Char** a = attributes; *a != nullptr; a += 2) {
        if (std::strchr(a[0], NS_SEPARATOR) == nullptr) list.push_back({a[0], a[1]});
      }
      stream->on_start(local_name(name), list);
    } catch (...) {
      stream->refusal_ = std::current_exception();
    }
  }
  static void end(void* user, const XML_Char*) {
    auto* stream = static_cast<XmlStream*>(user);
    --stream->depth_;
    if (stream->refusal_) return;
    try {
      stream->on_end();
    } catch (...) {
      stream->refusal_ = std::current_exception();
    }
  }
  static void entity_declared(void* user, const XML_Char*, int, const XML_Char*, int,
                              const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {
    auto* stream = static_cast<XmlStream*>(user);
    if (++stream->entities_ == MAX_XML_ENTITIES + 1) XML_StopParser(stream->parser_, XML_FALSE);
  }
  static void text(void* user, const XML_Char* text, int length) {
    auto* stream = static_cast<XmlStream*>(user);
    if (stream->refusal_) return;
    try {
      stream->on_text(text, static_cast<std::size_t>(length));
    } catch (...) {
      stream->refusal_ = std::current_exception();
    }
  }
};

XmlStream::XmlStream(std::string part_name, XmlMode mode) : part_name_(std::move(part_name)) {
  XmlEventSink& sink = *this;
  if (mode == XmlMode::fast) scanner_ = std::make_unique<XmlSubsetScanner>(sink);
}

XmlStream::~XmlStream() {
  if (parser_ != nullptr) XML_ParserFree(parser_);
}

void XmlStream::create(std::string_view first_bytes) {
  const char* encoding = part_encoding(first_bytes);
  utf8_ = std::string_view(encoding) == "UTF-8";
  parser_ = XML_ParserCreateNS(encoding, NS_SEPARATOR);
  if (parser_ == nullptr) throw std::bad_alloc();
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, XmlCallbacks::start, XmlCallbacks::end);
  XML_SetCharacterDataHandler(parser_, XmlCallbacks::text);
  XML_SetEntityDeclHandler(parser_, XmlCallbacks::entity_declared);
  XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser_, MAX_ENTITY_AMPLIFICATION);
  XML_SetBillionLaughsAttackProtectionActivationThreshold(parser_, ENTITY_ACTIVATION_BYTES);
  // No external entity handler and no parameter entity parsing: nothing
  // outside the part is ever read.
}

char* XmlStream::buffer(std::size_t n) {
  if (scanner_) {
    if (fast_capacity_ < carried_ + n) {
      // Not zero-filled: the inflater writes every byte the scanner reads. The
      // slack keeps the usual short carry from needing a new buffer each block.
      const std::size_t capacity = carried_ + n + n / 2;
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (carried_ > 0) std::memcpy(grown.get(), fast_buffer_.get(), carried_);
      fast_buffer_ = std::move(grown);
      fast_capacity_ = capacity;
    }
    return fast_buffer_.get() + carried_;
  }
  if (parser_ == nullptr) {
    first_.resize(n);
    return first_.data();
  }
  void* room = XML_GetBuffer(parser_, static_cast<int>(n));
  if (room == nullptr) throw std::bad_alloc();
  return static_cast<char*>(room);
}

bool XmlStream::parse(std::size_t n, bool final) {
  if (scanner_) return parse_fast(n, final);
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

bool XmlStream::parse_fast(std::size_t n, bool final) {
  const std::size_t total = carried_ + n;
  if (!fast_started_ && total > 0) {
    fast_started_ = true;
    if (std::string_view(part_encoding({fast_buffer_.get(), total})) != "UTF-8")
      throw XmlSubsetDeclined{};
  }
  // Up to the last '<', unless the part ends here: what follows it may be an unfinished tag.
  std::size_t piece = total;
  if (!final) {
    const void* last = total == 0 ? nullptr : memrchr(fast_buffer_.get(), '<', total);
    piece = last == nullptr
                ? 0
                : static_cast<std::size_t>(static_cast<const char*>(last) - fast_buffer_.get());
  }
  if (!scanner_->scan({fast_buffer_.get(), piece})) throw XmlSubsetDeclined{};
  if (final && !scanner_->finish()) throw XmlSubsetDeclined{};
  carried_ = total - piece;
  // Long markup or a long run of text without markup: expat streams it.
  if (carried_ > MAX_FAST_CARRY_BYTES) throw XmlSubsetDeclined{};
  if (carried_ > 0 && piece > 0)
    std::memmove(fast_buffer_.get(), fast_buffer_.get() + piece, carried_);
  pending_ = carried_;
  return true;
}

void XmlStream::start(std::string_view local_name, std::span<const XmlAttribute> attributes) {
  if (refusal_) return;
  try {
    on_start(local_name, attributes);
  } catch (...) {
    refusal_ = std::current_exception();
  }
}

void XmlStream::end() {
  if (refusal_) return;
  try {
    on_end();
  } catch (...) {
    refusal_ = std::current_exception();
  }
}

void XmlStream::text(std::string_view text) {
  if (refusal_) return;
  try {
    on_text(text.data(), text.size());
  } catch (...) {
    refusal_ = std::current_exception();
  }
}

void XmlStream::throw_xml_failure() const {
  throw InternalFailure(failure_);
}

void XmlStream::rethrow_refusal() const {
  if (refusal_) std::rethrow_exception(refusal_);
}

}  // namespace tavik::roster
