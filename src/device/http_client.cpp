#include "device/http_client.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include "common/convert.hpp"
#include "common/ip_address.hpp"
#include "common/text.hpp"
#include "device/http_reply.hpp"

namespace tavik {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr unsigned short DEVICE_PORT = 80;

// The time-out bounds each single wait, so a device that sends a byte just
// before every wait runs out would hold the exchange (and the status round or
// scan waiting for it) for ever. A whole exchange therefore also ends after
// this many time-outs: a working device answers a small request within one
// wait, and three leave room for a connection attempt and a reply that each
// took nearly a whole time-out, with one more for a reply that arrives in
// pieces. A status round (three requests of 2.5 s) still ends within 23 s.
constexpr double EXCHANGE_TIMEOUTS = 3.0;
// A request body adds the time to send it at this rate, far below what even a
// device on a weak wireless link manages, so an upload is never cut short by
// its size.
constexpr double SLOWEST_DEVICE_BYTES_PER_SECOND = 16.0 * 1024.0;

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '~';
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

// The operating system's reason for a failed connection, said plainly.
std::string reason_of(const error_code& ec) {
  namespace errc = boost::system::errc;
  if (ec == errc::connection_refused) return "连接被拒绝";
  if (ec == errc::host_unreachable) return "主机不可达";
  if (ec == errc::network_unreachable) return "网络不可达";
  if (ec == errc::connection_reset) return "连接被对方重置";
  if (ec == errc::broken_pipe) return "连接已被对方关闭";
  if (ec == errc::connection_aborted) return "连接被中止";
  if (ec == errc::address_not_available) return "本机没有可用于此地址的网络";
  if (ec == errc::permission_denied || ec == errc::operation_not_permitted)
    return "操作系统拒绝了连接";
  if (ec == errc::too_many_files_open || ec == errc::too_many_files_open_in_system) {
    return "打开的连接过多";
  }
  if (ec == asio::error::eof) return "连接已被对方关闭";
  return "网络错误（" + ec.message() + "）";
}

// One request on one connection. Every wait for the device runs on this
// call's own io_context for at most the time-out; the synchronous socket
// calls would ignore any time-out.
class Exchange {
 public:
  Exchange(std::string_view ip, double timeout, std::size_t body_bytes) : ip_(ip), socket_(io_) {
    const double seconds = timeout > 0 ? std::min(timeout, 1.0e6) : 0.0;
    timeout_ = to_duration(seconds);
    deadline_ = std::chrono::steady_clock::now() +
                to_duration(EXCHANGE_TIMEOUTS * seconds +
                            static_cast<double>(body_bytes) / SLOWEST_DEVICE_BYTES_PER_SECOND);
  }

  void connect() {
    error_code ec = asio::error::would_block;
    const tcp::endpoint endpoint(asio::ip::make_address(ip_), DEVICE_PORT);
    socket_.async_connect(endpoint, [&](const error_code& e) { ec = e; });
    if (!wait(ec)) throw DeviceTimeout("连接设备 " + ip_ + " 超时");
    if (ec) throw DeviceUnreachable("无法连接设备 " + ip_ + "：" + reason_of(ec));
  }

  template <class Serializer>
  void send(Serializer& serializer) {
    while (!serializer.is_done()) {
      error_code ec = asio::error::would_block;
      http::async_write_some(socket_, serializer,
                             [&](const error_code& e, std::size_t) { ec = e; });
      if (!wait(ec)) throw DeviceTimeout("向设备 " + ip_ + " 发送请求超时");
      if (ec) throw DeviceUnreachable("无法向设备 " + ip_ + " 发送请求：" + reason_of(ec));
    }
  }

  HttpReply receive() {
    HttpReplyReader reader;
    std::array<char, 64 * 1024> buffer;
    try {
      for (;;) {
        error_code ec = asio::error::would_block;
        std::size_t got = 0;
        socket_.async_read_some(asio::buffer(buffer), [&](const error_code& e, std::size_t n) {
          ec = e;
          got = n;
        });
        if (!wait(ec)) throw DeviceTimeout("设备 " + ip_ + " 响应超时");
        if (got > 0 && reader.feed(std::string_view(buffer.data(), got))) break;
        if (ec == asio::error::eof) {
          reader.finish();
          break;
        }
        if (ec) {
          throw DeviceBadReply("设备 " + ip_ + " 在回复前断开了连接：" + reason_of(ec));
        }
      }
    } catch (const ReplyParseError& e) {
      switch (e.fault()) {
        case ReplyFault::incomplete:
          if (!reader.received_any()) {
            throw DeviceBadReply("设备 " + ip_ + " 没有回复就关闭了连接");
          }
          throw DeviceBadReply("设备 " + ip_ + " 的回复不完整：连接中途断开");
        case ReplyFault::too_large:
          throw DeviceBadReply("设备 " + ip_ + " 的回复过大");
        case ReplyFault::not_http:
          break;
      }
      throw DeviceBadReply("设备 " + ip_ + " 的回复不是有效的 HTTP 回复");
    }
    close();
    return reader.reply();
  }

  void close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  static std::chrono::steady_clock::duration to_duration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
  }

  // Runs the one pending operation for at most the time-out, and never past
  // the exchange's deadline. False when the time ran out: the socket is
  // closed and the cancelled operation reaped.
  bool wait(const error_code& ec) {
    const auto left = deadline_ - std::chrono::steady_clock::now();
    io_.restart();
    if (left > std::chrono::steady_clock::duration::zero()) io_.run_for(std::min(timeout_, left));
    if (ec != asio::error::would_block) return true;
    close();
    io_.restart();
    io_.run();
    return false;
  }

  std::string ip_;
  asio::io_context io_{1};
  tcp::socket socket_;
  std::chrono::steady_clock::duration timeout_{};
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

std::string form_encode(const Json& query) {
  std::string out;
  if (!query.is_object()) return out;
  for (auto it = query.begin(); it != query.end(); ++it) {
    if (!out.empty()) out.push_back('&');
    append_encoded(out, it.key());
    out.push_back('=');
    append_encoded(out, text_of(it.value()));
  }
  return out;
}

namespace {

std::string request_target(std::string_view path, const Json* query) {
  std::string target(path);
  if (query && query->is_object() && !query->empty()) {
    target.push_back('?');
    target += form_encode(*query);
  }
  return target;
}

}  // namespace

std::string device_url(std::string_view ip, std::string_view path, const Json* query) {
  require_ip_address(ip);
  return "http://" + std::string(ip) + request_target(path, query);
}

HttpReply http_request(std::string_view ip, std::string_view path,
                       const HttpRequestOptions& options) {
  require_ip_address(ip);
  const bool v6 = is_ipv6(ip);

  http::request<http::span_body<const char>> request;
  const http::verb verb = http::string_to_verb(options.method);
  if (verb == http::verb::unknown) {
    request.method_string(options.method);
  } else {
    request.method(verb);
  }
  request.target(request_target(path, options.query));
  request.version(11);
  request.set(http::field::host, v6 ? "[" + std::string(ip) + "]" : std::string(ip));
  request.set(http::field::content_type, options.content_type);
  request.set(http::field::connection, "close");
  request.set(http::field::user_agent, "Tavik-LAN-Control/" + std::string(APP_VERSION));
  const std::string_view body = options.body.value_or(std::string_view());
  if (verb == http::verb::post || !body.empty()) {
    request.set(http::field::content_length, std::to_string(body.size()));
  }
  request.body() = boost::beast::span<const char>(body.data(), body.size());

  Exchange exchange(ip, options.timeout, body.size());
  exchange.connect();
  http::request_serializer<http::span_body<const char>> serializer(request);
  exchange.send(serializer);
  return exchange.receive();
}

Json decode_json(std::string_view data) {
  Json value = parse_json_text(utf8_replace_invalid(data), {.allow_nonfinite = true});
  if (value.is_object()) return value;
  Json wrapped = Json::object();
  wrapped["value"] = std::move(value);
  return wrapped;
}

std::optional<std::int64_t> parse_brightness(std::string_view data) {
  constexpr std::string_view marker = "BRIGHTNESS=";
  constexpr auto limit = std::numeric_limits<std::int64_t>::max();
  for (auto at = data.find(marker); at != std::string_view::npos; at = data.find(marker, at + 1)) {
    std::size_t i = at + marker.size();
    if (i >= data.size() || data[i] < '0' || data[i] > '9') continue;
    std::int64_t value = 0;
    for (; i < data.size() && data[i] >= '0' && data[i] <= '9'; ++i) {
      const int digit = data[i] - '0';
      value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
    }
    return value;
  }
  return std::nullopt;
}

}  // namespace tavik
