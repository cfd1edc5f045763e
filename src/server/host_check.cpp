#include "server/host_check.hpp"

#include "common/ip_address.hpp"
#include "platform/local_addresses.hpp"
#include "server/request_head.hpp"

namespace tavik {

namespace {

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out.push_back(ascii_lower(c));
  if (out.ends_with('.')) out.pop_back();
  return out;
}

bool is_port(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return text.size() <= 5;
}

// The host part of a Host value, brackets kept; nullopt when the value is
// not "host[:port]" at all.
std::optional<std::string_view> host_part(std::string_view value) {
  std::string_view host = value;
  std::string_view rest;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = value.substr(0, close + 1);
    rest = value.substr(close + 1);
  } else if (const std::size_t colon = value.find(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    rest = value.substr(colon);
  }
  if (!rest.empty() && (rest.front() != ':' || !is_port(rest.substr(1)))) return std::nullopt;
  return host;
}

bool is_ipv6_literal(std::string_view bracketed) {
  if (bracketed.size() < 3 || bracketed.front() != '[' || bracketed.back() != ']') return false;
  std::string_view inside = bracketed.substr(1, bracketed.size() - 2);
  inside = inside.substr(0, inside.find('%'));  // a zone names an interface of this computer
  return is_ipv6(inside);
}

// The first label of a name with dots ("pc" of "pc.corp.example"), else "".
std::string_view first_label(std::string_view name) {
  const std::size_t dot = name.find('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(0, dot);
}

// The name the system gives this computer, read once: it does not change
// while the program runs in any way that matters for a browser's Host.
const std::string& own_host_name() {
  static const std::string name = platform::computer_host_name();
  return name;
}

std::vector<std::string>& allowed_names() {
  static std::vector<std::string>* const names = new std::vector<std::string>;
  return *names;
}

// The name as the messages show it: characters that have no place in a host
// name are replaced, so that the text is safe in the log and in a page.
std::string shown_name(std::string_view value) {
  std::string_view host =
      value.substr(0, value.starts_with('[') ? value.find(']') + 1 : value.find(':'));
  if (host.empty()) host = value;
  if (host.size() > 255) host = host.substr(0, 255);
  std::string out;
  for (char c : host) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '[' || c == ']' || c == ':';
    out.push_back(plain ? c : '?');
  }
  return out;
}

}  // namespace

bool is_own_host(std::string_view host_value, std::string_view own_name,
                 const std::vector<std::string>& allowed) {
  if (host_value.empty()) return true;
  const auto host = host_part(host_value);
  if (!host || host->empty()) return false;
  if (host->front() == '[') return is_ipv6_literal(*host);
  const std::string name = lower_name(*host);
  if (name.empty()) return false;
  if (parse_ipv4(name) || name == "localhost") return true;
  const std::string own = lower_name(own_name);
  if (!own.empty()) {
    const std::string label(first_label(own));
    for (const std::string& candidate : {own, own + ".local", label, label + ".local"}) {
      if (candidate != ".local" && !candidate.empty() && name == candidate) return true;
    }
  }
  for (const std::string& allowed_name : allowed) {
    if (name == lower_name(allowed_name)) return true;
  }
  return false;
}

void allow_host_names(std::vector<std::string> names) {
  allowed_names() = std::move(names);
}

std::optional<HostRefusal> foreign_host_refusal(const RequestHead& head) {
  // Every Host header counts, as every Origin header does.
  for (const HeaderField& field : head.headers) {
    if (lower_name(field.name) != "host") continue;
    if (is_own_host(field.value, own_host_name(), allowed_names())) continue;
    const std::string name = shown_name(field.value);
    HostRefusal refusal;
    refusal.message = "拒绝访问：主机名 " + name +
                      " 不是本机的名称或地址；如需通过该名称访问，请用 --allow-host " + name +
                      " 启动本程序";
    refusal.page = refusal.message + "。";
    return refusal;
  }
  return std::nullopt;
}

}  // namespace tavik
