/*
 * Converts IPv4 addresses between dotted text and a 32-bit number with the first part in the top
 * byte, and leaves IPv6 syntax to inet_pton. require_ip_address accepts text that passes either
 * check.
 */
#include "common/ip_address.hpp"

#include <arpa/inet.h>

#include "common/failure.hpp"

namespace tavik {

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
  // 45 characters is the longest text form of an IPv6 address.
  if (text.empty() || text.size() > 45 || text.find(':') == std::string_view::npos) return false;
  std::string copy(text);
  in6_addr out{};
  return inet_pton(AF_INET6, copy.c_str(), &out) == 1;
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
