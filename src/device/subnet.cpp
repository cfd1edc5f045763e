/*
 * Turns the text of a subnet into a checked network and lists the addresses to scan. Parsing tries
 * IPv4 first, with a prefix length or a mask after the slash, then IPv6 only to choose the right
 * refusal. A network that passes has a prefix of 24 to 32, which keeps the host list at 256
 * entries or fewer.
 */
#include "device/subnet.hpp"

#include <algorithm>
#include <bit>
#include <optional>

#include "common/failure.hpp"
#include "common/ip_address.hpp"

namespace tavik {

namespace {

constexpr const char* kTooLarge = "第一版扫描范围最大为 /24（256个地址）";

[[noreturn]] void malformed(std::string_view text) {
  throw InputFailure("子网格式不正确：'" + std::string(text) +
                     "'，应为 IPv4 地址，可带 /前缀长度 或 /子网掩码，例如 192.168.1.0/24");
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII decimal digits only, at most `max`; leading zeros are harmless here.
std::optional<int> prefix_length(std::string_view text, int max) {
  if (!all_digits(text)) return std::nullopt;
  int value = 0;
  for (char c : text) {
    // The cap stops a long digit string from overflowing int; 1000 is above either maximum in use,
    // so a capped value is still refused.
    value = std::min(value * 10 + (c - '0'), 1000);
  }
  if (value > max) return std::nullopt;
  return value;
}

// A netmask (ones, then zeros) first, else a host mask (zeros, then ones).
std::optional<int> mask_prefix(std::uint32_t mask) {
  const std::uint32_t inverted = ~mask;
  if ((inverted & (inverted + 1U)) == 0) return std::popcount(mask);
  if ((mask & (mask + 1U)) == 0) return 32 - std::popcount(mask);
  return std::nullopt;
}

}  // namespace

Ipv4Network parse_scan_network(std::string_view text) {
  const auto slash = text.find('/');
  const std::string_view address = text.substr(0, slash);
  std::optional<std::string_view> suffix;
  if (slash != std::string_view::npos) {
    suffix = text.substr(slash + 1);
    if (suffix->find('/') != std::string_view::npos) malformed(text);
  }

  if (auto ip = parse_ipv4(address)) {
    int prefix = 32;
    if (suffix) {
      if (auto length = prefix_length(*suffix, 32)) {
        prefix = *length;
      } else if (auto mask = parse_ipv4(*suffix)) {
        auto from_mask = mask_prefix(*mask);
        if (!from_mask) {
          throw InputFailure("子网掩码不正确：'" + std::string(*suffix) +
                             "'，掩码的 1 位必须连续，例如 255.255.255.0");
        }
        // A number that was no valid prefix, such as 33, gets its own message below; other text
        // counts as malformed.
        prefix = *from_mask;
      } else if (all_digits(*suffix)) {
        throw InputFailure("子网前缀长度不正确：'" + std::string(*suffix) +
                           "'，应为 0 到 32 之间的整数");
      } else {
        malformed(text);
      }
    }
    if (prefix < 24) throw InputFailure(kTooLarge);
    const std::uint32_t mask = prefix == 0 ? 0U : ~std::uint32_t{0} << (32 - prefix);
    return Ipv4Network{*ip & mask, prefix};
  }

  if (is_ipv6(address)) {
    // Every IPv6 network is refused, however small: the scan covers IPv4 only.
    if (suffix && !prefix_length(*suffix, 128)) malformed(text);
    throw InputFailure(kTooLarge);
  }

  malformed(text);
}

std::vector<std::string> scan_hosts(const Ipv4Network& network) {
  std::vector<std::string> hosts;
  if (network.prefix >= 32) {
    hosts.push_back(ipv4_text(network.network));
    return hosts;
  }
  const std::uint64_t size = std::uint64_t{1} << (32 - network.prefix);
  std::uint32_t first = network.network;
  std::uint32_t last = static_cast<std::uint32_t>(network.network + (size - 1));
  if (network.prefix < 31) {
    ++first;
    --last;
  }
  hosts.reserve(last - first + 1);
  for (std::uint32_t a = first;; ++a) {
    hosts.push_back(ipv4_text(a));
    // Tested after the push, because a loop on a <= last would wrap to 0 and never end when last
    // is 255.255.255.255.
    if (a == last) break;
  }
  return hosts;
}

std::size_t scan_worker_count(std::size_t hosts) {
  return std::min<std::size_t>(64, std::max<std::size_t>(4, hosts));
}

}  // namespace tavik
