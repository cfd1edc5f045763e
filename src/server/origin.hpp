#pragma once
// Cross-site POST refusal. A page on any other site can make the browser send
// a POST here (a text/plain one needs no preflight), which would drive the
// desk signs or change the registry behind the user's back. Browsers name the
// page's origin in the Origin header; scripts and command-line clients send
// none and are not affected.
#include <optional>
#include <string>
#include <string_view>

namespace tavik {

struct RequestHead;

// Whether an Origin value ("http://H[:P]") names the same host and port as a
// Host value ("H[:P]"): host compared without regard to ASCII case, port 80
// when absent on either side. "null", other schemes and anything that is not
// an origin never match.
bool same_origin(std::string_view origin, std::string_view host);

// The refusal message for a request whose Origin header is present and does
// not match its Host header; nullopt when the request may go on.
std::optional<std::string> cross_site_refusal(const RequestHead& head);

}  // namespace tavik
