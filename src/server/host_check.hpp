#pragma once
// Refusal of foreign host names. A web page on any site can make its own name
// resolve to this computer (DNS rebinding); the browser then treats this
// server as part of that site, sends its requests here with Host naming the
// site, and lets the page read every reply. Such a page passes the Origin
// check (its Origin equals its Host), so every request is checked for a Host
// that this computer answers to: an address literal, localhost, the
// computer's own name, or a name the user allowed with --allow-host.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik {

struct RequestHead;

// Whether a Host header value ("name[:port]" or "[IPv6][:port]") names this
// computer: any IPv4 literal, any bracketed IPv6 literal, "localhost", the
// computer's name `own_name` (as the system gives it, or its first label)
// with or without ".local", or one of `allowed`. Names are compared without
// regard to ASCII case; one trailing dot is ignored. An empty value counts as
// no Host at all.
bool is_own_host(std::string_view host_value, std::string_view own_name,
                 const std::vector<std::string>& allowed);

// The names given with --allow-host; set once at start-up, before serving.
void allow_host_names(std::vector<std::string> names);

struct HostRefusal {
  std::string message;  // for the JSON error reply
  std::string page;     // one sentence for the plain error page
};

// The refusal of a request that carries a Host header that is not
// is_own_host (with this computer's name from the system and the allowed
// names); nullopt for every other request, those without Host included.
std::optional<HostRefusal> foreign_host_refusal(const RequestHead& head);

}  // namespace tavik
