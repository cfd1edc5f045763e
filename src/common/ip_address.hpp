#pragma once
// Address checks shared by the registry, the device client and the scan.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

// Four decimal numbers 0-255 joined by dots; a number with a leading zero is
// refused because some readers take it as octal.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);

bool is_ipv6(std::string_view text);

// Throws InputFailure with a readable message unless text is an IPv4 or IPv6
// address (no zone suffix, no brackets, no blanks).
void require_ip_address(std::string_view text);

std::string ipv4_text(std::uint32_t address);

}  // namespace tavik
