#include "common/ip_address.hpp"

#include "common/failure.hpp"

namespace tavik {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The dotted IPv4 tail of an IPv6 address, as inet_pton reads it there: four
// decimal numbers 0-255, none with a leading zero, nothing after them.
bool is_ipv4_tail(std::string_view text) {
  int octets = 0;
  bool in_number = false;
  unsigned value = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (in_number && value == 0) return false;  // leading zero
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return false;
      if (!in_number) {
        if (++octets > 4) return false;
        in_number = true;
      }
    } else if (c == '.' && in_number) {
      if (octets == 4) return false;
      in_number = false;
      value = 0;
    } else {
      return false;
    }
  }
  return octets == 4 && in_number;
}

// The text forms of RFC 4291 section 2.2 exactly as the C library's inet_pton
// accepts them (glibc's rules: groups of one to four hexadecimal digits, at
// most one "::", which stands for at least one zero group, and an optional
// dotted IPv4 tail in place of the last two groups). Written out here so that
// every system judges an address the same way.
bool is_ipv6_text(std::string_view text) {
  std::size_t i = 0;
  if (text.empty()) return false;
  if (text[0] == ':') {
    if (text.size() < 2 || text[1] != ':') return false;
    i = 1;  // the second colon starts the "::" below
  }
  int bytes = 0;                // bytes of groups written so far (16 in all)
  bool compressed = false;      // "::" seen
  std::size_t group_start = i;  // where the current group (or IPv4 tail) began
  int digits = 0;
  while (i < text.size()) {
    const char c = text[i++];
    if (hex_digit(c) >= 0) {
      if (digits == 4) return false;
      ++digits;
      continue;
    }
    if (c == ':') {
      group_start = i;
      if (digits == 0) {
        if (compressed) return false;
        compressed = true;
        continue;
      }
      if (i == text.size()) return false;  // a trailing single colon
      if (bytes + 2 > 16) return false;
      bytes += 2;
      digits = 0;
      continue;
    }
    if (c == '.' && bytes + 4 <= 16 && is_ipv4_tail(text.substr(group_start))) {
      bytes += 4;
      digits = 0;
      i = text.size();
      break;
    }
    return false;
  }
  if (digits > 0) {
    if (bytes + 2 > 16) return false;
    bytes += 2;
  }
  if (compressed) return bytes < 16;  // "::" must stand for at least one group
  return bytes == 16;
}

}  // namespace

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  std::size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t begin = i;
    unsigned value = 0;
    // Stopping after three digits keeps the value at 999 or less; a fourth digit then stands where
    // a dot or the end is expected, and the text is refused.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - begin < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - begin;
    if (digits == 0 || value > 255 || (digits > 1 && text[begin] == '0')) return std::nullopt;
    address = (address << 8) | value;
  }
  if (i != text.size()) return std::nullopt;
  return address;
}

bool is_ipv6(std::string_view text) {
  if (text.empty() || text.size() > 45 || text.find(':') == std::string_view::npos) return false;
  return is_ipv6_text(text);
}

void require_ip_address(std::string_view text) {
  if (parse_ipv4(text) || is_ipv6(text)) return;
  throw InputFailure("IP 地址格式不正确：'" + std::string(text) + "'");
}

std::string ipv4_text(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

}  // namespace tavik
