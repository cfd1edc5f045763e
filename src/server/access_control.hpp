#pragma once
// The access key guard. The Host and Origin checks stop web pages of other
// sites; they do not stop people: anyone on the office network could read
// every saved name list, wipe the registry or push any image to any sign.
// So every client but this computer itself must show the access key, once
// in the link (?key=…, which the banner and the front end's QR code carry)
// and from then on in a cookie that the first visit sets.
#include <optional>
#include <string>
#include <string_view>

#include "server/reply.hpp"
#include "server/request.hpp"

namespace tavik {

class AccessKeyStore;

// Set once at start-up, before serving. Without a store (or with open_lan)
// every client is let in, as the program did before it had a key.
void use_access_keys(AccessKeyStore* store, bool open_lan);
AccessKeyStore* access_key_store();
bool lan_is_open();

// The name of the cookie that carries the key.
inline constexpr std::string_view ACCESS_COOKIE = "tavik_key";

// A client on this computer: 127.0.0.0/8 (or ::1). The browser the program
// opens itself uses 127.0.0.1.
bool is_loopback_client(std::string_view client_ip);

struct AccessCheck {
  bool allowed = false;    // may be served
  bool proven = false;     // showed the current key (query or cookie)
  bool query_key = false;  // the current key came in the query
  bool wrong_key = false;  // showed a key or cookie, but not the current one
};

AccessCheck check_access(const Request& request);

// "Set-Cookie: …" with CR LF: the key for the whole site, for as long as
// browsers keep a cookie, out of reach of scripts and never sent along with
// requests that another site starts.
std::string access_cookie_header(std::string_view key);

// The request target without its key parameters (and without a fragment):
// where the first visit is sent once its cookie is set.
std::string target_without_key(std::string_view target);

// The request line as the log shows it: the value of every query parameter
// named "key" replaced by "***".
std::string request_line_for_log(std::string_view request_line);

// The guard: nullopt lets the request go on; a reply answers it (the
// redirect of a first visit); a refusal is thrown (401, without reading the body).
std::optional<Reply> access_gate(const Request& request);

}  // namespace tavik
