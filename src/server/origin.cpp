#include "server/origin.hpp"

#include <cstdint>

#include "common/ascii.hpp"
#include "server/request_head.hpp"

namespace tavik {

namespace {

constexpr int kDefaultPort = 80;

struct Authority {
  std::string host;  // lower-cased
  int port = kDefaultPort;
};

bool is_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A registered name or an IPv4 address as a URL's host may hold it.
bool is_host_char(char c) {
  if (is_alnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '%':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

// Inside the brackets of an IPv6 (or future) address literal.
bool is_ip_literal_char(char c) {
  return is_alnum(c) || c == ':' || c == '.' || c == '%' || c == '-' || c == '_' || c == '~';
}

// "" is the default port; otherwise one to five digits up to 65535.
std::optional<int> parse_port(std::string_view text) {
  if (text.empty()) return kDefaultPort;
  if (text.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return std::nullopt;
  return value;
}

// "host[:port]" or "[literal][:port]", nothing before or after.
std::optional<Authority> parse_authority(std::string_view text) {
  Authority out;
  std::string_view host;
  std::string_view rest;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    host = text.substr(0, close + 1);
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_ip_literal_char(c)) return std::nullopt;
    }
    rest = text.substr(close + 1);
  } else {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!is_host_char(c)) return std::nullopt;
    }
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    const auto port = parse_port(rest.substr(1));
    if (!port) return std::nullopt;
    out.port = *port;
  }
  out.host = to_ascii_lower(host);
  return out;
}

}  // namespace

bool same_origin(std::string_view origin, std::string_view host) {
  constexpr std::string_view scheme = "http://";
  if (!starts_with_ignoring_case(origin, scheme)) return false;
  const auto from = parse_authority(origin.substr(scheme.size()));
  const auto to = parse_authority(host);
  return from && to && from->port == to->port && from->host == to->host;
}

std::optional<std::string> cross_site_refusal(const RequestHead& head) {
  const std::string* host = head.header("Host");
  // Every Origin header counts: a second one must not smuggle a foreign page past the first.
  for (const HeaderField& field : head.headers) {
    if (!equals_ignoring_case(field.name, "origin")) continue;
    if (host != nullptr && same_origin(field.value, *host)) continue;
    return "拒绝跨站请求：请求来源 " + field.value + " 与本机地址 " +
           (host != nullptr ? *host : std::string("（未提供）")) + " 不一致";
  }
  return std::nullopt;
}

}  // namespace tavik
