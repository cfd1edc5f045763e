#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/socket_io.hpp"

namespace tavik::testing {

namespace {

int connect_to(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string exchange_on(const std::string& host, int port, const std::string& request,
                        double timeout_seconds, bool half_close) {
  const int fd = connect_to(host, port);
  if (fd < 0) throw std::runtime_error("connect failed to " + host + ":" + std::to_string(port));
  send_all(fd, request);  // the server may answer and close before the body is sent
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string out = read_until_close(fd, timeout_seconds);
  ::close(fd);
  return out;
}

}  // namespace

std::optional<std::string> RawReply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (lower(k) == lower(name)) return v;
  }
  return std::nullopt;
}

RawReply parse_reply(const std::string& raw) {
  RawReply r;
  r.raw = raw;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  r.body = head_end == std::string::npos ? std::string() : raw.substr(head_end + 4);
  std::size_t pos = head.find("\r\n");
  r.status_line = head.substr(0, pos);
  if (r.status_line.size() >= 12) r.status = std::atoi(r.status_line.c_str() + 9);
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string line =
        head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    r.headers.emplace_back(line.substr(0, colon), value);
  }
  return r;
}

std::vector<std::string> header_names(const RawReply& reply) {
  std::vector<std::string> names;
  for (const auto& [name, value] : reply.headers) names.push_back(name);
  return names;
}

std::string raw_exchange(const std::string& host, int port, const std::string& request,
                         double timeout_seconds) {
  return exchange_on(host, port, request, timeout_seconds, false);
}

std::string raw_exchange_half_closed(const std::string& host, int port, const std::string& request,
                                     double timeout_seconds) {
  return exchange_on(host, port, request, timeout_seconds, true);
}

RawReply http_get(const std::string& host, int port, const std::string& target) {
  return parse_reply(
      raw_exchange(host, port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
}

RawReply http_post(const std::string& host, int port, const std::string& target,
                   const std::string& body, const std::string& content_type) {
  return parse_reply(raw_exchange(
      host, port,
      "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + content_type +
          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
}

bool wait_for_port(const std::string& host, int port, double timeout_seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = connect_to(host, port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tavik::testing
