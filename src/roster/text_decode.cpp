// The encodings a name list arrives in: UTF-8, GB18030 or UTF-16, tried in
// that order; whatever fails all three is read as UTF-8 with replacement.
#include <unicode/ucnv.h>

#include <memory>
#include <optional>

#include "common/text.hpp"
#include "roster/text_decode.hpp"

namespace tavik {

namespace {

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterClose>;

Converter open_strict(const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(charset, &status));
  if (U_FAILURE(status)) return nullptr;
  // ICU substitutes by default; a strict decode must stop at the first bad sequence.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  if (U_FAILURE(status)) return nullptr;
  return converter;
}

// The whole input in the charset, converted to UTF-8; nullopt at the first
// invalid or unmapped sequence, or a sequence cut off at the end.
std::optional<std::string> convert_strict(const char* charset, std::string_view bytes) {
  Converter from = open_strict(charset);
  Converter to = open_strict("UTF-8");
  if (!from || !to) return std::nullopt;
  // Neither GB18030 nor UTF-16 grows by more than half when written as UTF-8.
  std::string out(bytes.size() + bytes.size() / 2 + 16, '\0');
  char* target = out.data();
  const char* source = bytes.data();
  UErrorCode status = U_ZERO_ERROR;
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                 bytes.data() + bytes.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                 &status);
  if (U_FAILURE(status) || source != bytes.data() + bytes.size()) return std::nullopt;
  out.resize(static_cast<std::size_t>(target - out.data()));
  return out;
}

std::optional<std::string> decode_utf16(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const char* charset = "UTF-16LE";
  if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xFE\xFF")) {
    charset = "UTF-16BE";
    bytes.remove_prefix(2);
  }
  return convert_strict(charset, bytes);
}

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

}  // namespace

std::string decode_text_file(std::string_view data) {
  if (is_valid_utf8(data)) {
    if (data.starts_with(UTF8_BOM)) data.remove_prefix(UTF8_BOM.size());
    return std::string(data);
  }
  if (auto text = convert_strict("gb18030", data)) return std::move(*text);
  if (auto text = decode_utf16(data)) return std::move(*text);
  return utf8_replace_invalid(data);
}

}  // namespace tavik
