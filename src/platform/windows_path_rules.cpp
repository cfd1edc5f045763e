#include "platform/windows_path_rules.hpp"

#include <array>
#include <cstddef>

namespace tavik::platform {

namespace {

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool equals_upper(std::string_view text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (upper(text[i]) != upper_word[i]) return false;
  }
  return true;
}

// A device name is matched on the part before the first dot, trailing blanks dropped, without
// regard to case; COM and LPT take a digit or a superscript one, two or three.
bool names_device(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  constexpr std::array<std::string_view, 7> kWords = {"CON",    "PRN",     "AUX",   "NUL",
                                                      "CONIN$", "CONOUT$", "CLOCK$"};
  for (const std::string_view word : kWords) {
    if (equals_upper(base, word)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3);
  if (!equals_upper(stem, "COM") && !equals_upper(stem, "LPT")) return false;
  const std::string_view number = base.substr(3);
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  // U+00B9, U+00B2, U+00B3 in UTF-8.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool windows_name_leaves_folder(std::string_view name) {
  if (!name.empty() && is_separator(name.front())) return true;
  if (name.find(':') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    if (names_device(name.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace tavik::platform
