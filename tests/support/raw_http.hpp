#pragma once
// A deliberately plain HTTP client for tests: sends exact bytes, reads every
// byte until the server closes, and splits the reply without interpreting it.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavik::testing {

struct RawReply {
  std::string raw;          // every byte received
  std::string status_line;  // without CRLF
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

RawReply parse_reply(const std::string& raw);

// The header names in the order the server sent them, for tests that pin
// exactly which headers go out.
std::vector<std::string> header_names(const RawReply& reply);

// Connects, sends the request bytes, then reads until the peer closes.
std::string raw_exchange(const std::string& host, int port, const std::string& request,
                         double timeout_seconds = 30.0);

// The same, but shuts its sending side after the request, as a client that
// has nothing more to say (or that gives up half-way) does.
std::string raw_exchange_half_closed(const std::string& host, int port, const std::string& request,
                                     double timeout_seconds = 30.0);

RawReply http_get(const std::string& host, int port, const std::string& target);
RawReply http_post(const std::string& host, int port, const std::string& target,
                   const std::string& body, const std::string& content_type = "application/json");

// True once a TCP connection to host:port succeeds.
bool wait_for_port(const std::string& host, int port, double timeout_seconds);

}  // namespace tavik::testing
