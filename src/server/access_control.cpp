#include "server/access_control.hpp"

#include "common/failure.hpp"
#include "common/form_decoding.hpp"
#include "registry/access_key_store.hpp"
#include "server/failure_status.hpp"
#include "server/request_head.hpp"

namespace tavik {

namespace {

AccessKeyStore* g_store = nullptr;
bool g_open_lan = false;

// About 400 days, the longest that browsers keep a cookie: the cookie lasts
// as long as the key, and a replaced key refuses it whatever its age.
constexpr std::string_view kCookieMaxAge = "34560000";

constexpr std::string_view kMissingMessage =
    "需要访问密钥：请用手机扫描控制电脑上控制中心“手机访问”中的二维码，或打开控制中心启动时显示的"
    "带密钥的地址";
constexpr std::string_view kWrongMessage =
    "访问密钥无效或已更换：请用手机重新扫描控制电脑上控制中心“手机访问”中的二维码";
constexpr std::string_view kMissingPage =
    "需要访问密钥。请在控制电脑上打开控制中心，点开“手机访问”，用手机扫描其中的二维码。";
constexpr std::string_view kWrongPage =
    "访问密钥无效或已更换。请在控制电脑上打开控制中心，点开“手机访问”，用手机重新扫描其中的二维码"
    "。";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Calls f with the value of every cookie of that name, in every Cookie header.
template <typename F>
void for_each_cookie(const RequestHead& head, std::string_view name, F f) {
  for (const HeaderField& field : head.headers) {
    if (!equals_ignoring_ascii_case(field.name, "cookie")) continue;
    std::string_view rest = field.value;
    while (!rest.empty()) {
      const std::size_t end = rest.find(';');
      const std::string_view pair = trimmed(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      const std::size_t equals = pair.find('=');
      if (equals == std::string_view::npos) continue;
      if (trimmed(pair.substr(0, equals)) != name) continue;
      std::string_view value = trimmed(pair.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      f(value);
    }
  }
}

// The query part of a target: after the first "?", before any "#".
std::string_view query_of(std::string_view target) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  return query.substr(0, query.find('#'));
}

bool is_key_name(std::string_view raw_name) {
  return form_decode(raw_name) == "key";
}

}  // namespace

void use_access_keys(AccessKeyStore* store, bool open_lan) {
  g_store = store;
  g_open_lan = open_lan;
}

AccessKeyStore* access_key_store() {
  return g_store;
}

bool lan_is_open() {
  return g_open_lan || g_store == nullptr;
}

bool is_loopback_client(std::string_view client_ip) {
  return client_ip.starts_with("127.") || client_ip == "::1" ||
         client_ip.starts_with("::ffff:127.");
}

AccessCheck check_access(const Request& request) {
  AccessCheck check;
  // This computer is let in without a look at the key: it never needs one,
  // and a program used only from here never makes one.
  if (g_store == nullptr || is_loopback_client(request.client_ip)) {
    check.allowed = true;
    return check;
  }
  const std::string key = g_store->key();
  bool presented = false;
  for (const auto& [name, values] : request.target.query.entries()) {
    if (name != "key") continue;
    for (const std::string& value : values) {
      presented = true;
      if (same_access_key(value, key)) check.query_key = true;
    }
  }
  bool cookie = false;
  for_each_cookie(request.head, ACCESS_COOKIE, [&](std::string_view value) {
    presented = true;
    if (same_access_key(value, key)) cookie = true;
  });
  check.proven = check.query_key || cookie;
  check.wrong_key = presented && !check.proven;
  check.allowed = g_open_lan || check.proven;
  return check;
}

std::string access_cookie_header(std::string_view key) {
  std::string header = "Set-Cookie: ";
  header += ACCESS_COOKIE;
  header += '=';
  header += key;
  header += "; Path=/; Max-Age=";
  header += kCookieMaxAge;
  header += "; HttpOnly; SameSite=Strict\r\n";
  return header;
}

std::string target_without_key(std::string_view target) {
  const std::size_t question = target.find('?');
  std::string_view path = target.substr(0, std::min(question, target.find('#')));
  // Only a path of this site: "//host/…" (or "/\\host/…", which browsers read alike) would
  // send the phone to another one.
  const bool own_path =
      path.starts_with('/') && !path.starts_with("//") && !path.starts_with("/\\");
  std::string out = own_path ? std::string(path) : std::string("/");
  std::string kept;
  std::string_view rest = query_of(target);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty() || is_key_name(piece.substr(0, piece.find('=')))) continue;
    if (!kept.empty()) kept += '&';
    kept += piece;
  }
  if (!kept.empty()) out += "?" + kept;
  return out;
}

std::string request_line_for_log(std::string_view request_line) {
  const std::size_t question = request_line.find('?');
  if (question == std::string_view::npos) return std::string(request_line);
  // The target ends at the blank before the version, if there is one.
  std::size_t end = request_line.find(' ', question);
  if (end == std::string_view::npos) end = request_line.size();
  std::string out(request_line.substr(0, question + 1));
  std::string_view query = request_line.substr(question + 1, end - question - 1);
  while (true) {
    // "#" ends a parameter as "&" does: a key after a fragment mark is kept out of the log too.
    const std::size_t stop = query.find_first_of("&#");
    const std::string_view piece = query.substr(0, stop);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos && is_key_name(piece.substr(0, equals))) {
      out += piece.substr(0, equals + 1);
      if (equals + 1 < piece.size()) out += "***";
    } else {
      out += piece;
    }
    if (stop == std::string_view::npos) break;
    out += query[stop];
    query = query.substr(stop + 1);
  }
  out += request_line.substr(end);
  return out;
}

std::optional<Reply> access_gate(const Request& request) {
  const AccessCheck check = check_access(request);
  if (!check.allowed) {
    const bool api = request.target.path.starts_with("/api/");
    const std::string_view message = check.wrong_key ? kWrongMessage : kMissingMessage;
    if (api) throw Failure(FailureKind::unauthorized, std::string(message));
    throw PageFailure(FailureKind::unauthorized,
                      std::string(check.wrong_key ? kWrongPage : kMissingPage));
  }
  // The first visit from a phone: the key goes into a cookie and out of the
  // address bar, the history and any link shared from there.
  if (check.query_key && request.head.method == "GET" &&
      !request.target.path.starts_with("/api/") && !is_loopback_client(request.client_ip)) {
    Reply reply;
    reply.status = 303;
    reply.headers = access_cookie_header(g_store->key());
    reply.headers += "Location: " + target_without_key(request.head.target) + "\r\n";
    reply.headers += "Cache-Control: no-store\r\nContent-Length: 0\r\n";
    return reply;
  }
  return std::nullopt;
}

}  // namespace tavik
