// The device client against a scripted device: a plain socket on 127.0.0.x:80
// (every test case runs in a private network namespace) that records the raw
// request bytes and answers with exactly the bytes a case gives it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/failure.hpp"
#include "device/http_client.hpp"
#include "device/http_reply.hpp"
#include "support/socket_io.hpp"

namespace tavik {
namespace {

using Clock = std::chrono::steady_clock;
using testing::read_until_close;
using testing::send_all;

// Accepts one connection, reads one whole request (header and Content-Length
// body), then hands the socket to `respond`.
class ScriptedDevice {
 public:
  using Respond = std::function<void(int fd)>;

  // The socket is bound and listening before the constructor returns, so a client call made right
  // afterwards can connect even if the thread has not reached accept yet; the kernel queues the
  // connection meanwhile.
  ScriptedDevice(const std::string& ip, Respond respond) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // Cases bind the same address and port one after another. Without SO_REUSEADDR, a connection
    // of the previous case still in TIME_WAIT could make this bind fail.
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    ::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0) {
      // The failure is recorded but no thread starts, which is why the destructor and request()
      // test joinable() before joining.
      ADD_FAILURE() << "cannot listen on " << ip << ":80";
      return;
    }
    // The thread works on this object through `this`, so the device must stay where it was built
    // until the thread is joined.
    thread_ = std::thread([this, respond = std::move(respond)] { serve(respond); });
  }
  // Joins before closing, because serve() still uses the listener. If no client ever connects, the
  // join lasts until the poll in serve() gives up.
  ~ScriptedDevice() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // The raw request bytes; call after the client call has returned.
  const std::string& request() {
    // The join is also what makes request_ readable here: the device thread has finished writing
    // it. A second call finds nothing to join and returns the same bytes.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  // Runs on the device thread and handles a single connection, so a test needs a new device for
  // each request it makes. The socket is closed after `respond` returns, which is how replies
  // without a length come to their end.
  void serve(const Respond& respond) {
    pollfd p{listener_, POLLIN, 0};
    // Waits at most 20 s for a client, so that a case whose client never connects ends with an
    // empty request instead of blocking the join forever.
    if (::poll(&p, 1, 20000) <= 0) return;
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    char buf[65536];
    // npos stands for "length not known yet": the loop condition holds for any size until the end
    // of the header has been seen.
    std::size_t wanted = std::string::npos;
    while (request_.size() < wanted) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      request_.append(buf, static_cast<std::size_t>(n));
      const auto head_end = request_.find("\r\n\r\n");
      // Computed once, when the blank line first appears. With the blank line at offset 96 and
      // Content-Length 8, wanted is 96 + 4 + 8 = 108 bytes.
      if (wanted == std::string::npos && head_end != std::string::npos) {
        std::size_t length = 0;
        const auto at = request_.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the CR after the digits. A
        // match behind head_end belongs to the body and is ignored; without the header the length
        // stays 0.
        if (at != std::string::npos && at < head_end) length = std::stoul(request_.substr(at + 16));
        wanted = head_end + 4 + length;
      }
    }
    // Also reached when the client closed early or recv failed, so `respond` can run after an
    // incomplete request.
    respond(fd);
    ::close(fd);
  }

  int listener_ = -1;
  std::thread thread_;
  // Written by the device thread without a lock; the test may read it only after the join in
  // request().
  std::string request_;
};

// The returned function owns its copy of the bytes, so it can be kept in a case table and run
// later on the device thread.
ScriptedDevice::Respond reply_with(std::string bytes) {
  return [bytes = std::move(bytes)](int fd) { send_all(fd, bytes); };
}

constexpr const char* kDevice = "127.0.0.9";

TEST(DeviceUrl, EncodesQueryAndKeepsAddressText) {
  struct Case {
    const char* ip;
    const char* path;
    Json query;
    const char* url;
  };
  // The expected URLs fix form encoding: a space becomes "+", a literal "+" becomes %2B, and text
  // outside ASCII is escaped byte by byte as UTF-8. Parameters keep their insertion order (w
  // before t), an empty object adds no "?", and an IPv6 address is left without brackets.
  const Case cases[] = {
      {"192.168.1.5", "/api/display", Json{{"mode", "image"}, {"slot", 3}},
       "http://192.168.1.5/api/display?mode=image&slot=3"},
      {"10.0.0.1", "/api/power", Json{{"mode", "a b/c"}}, "http://10.0.0.1/api/power?mode=a+b%2Fc"},
      {"10.0.0.1", "/api/find", Json::object(), "http://10.0.0.1/api/find"},
      {"10.0.0.1", "/x", Json{{"k~-._", "AZaz09~-._"}}, "http://10.0.0.1/x?k~-._=AZaz09~-._"},
      {"10.0.0.1", "/x", Json{{"a&b", "c=d+e%"}, {"名", "é\n"}},
       "http://10.0.0.1/x?a%26b=c%3Dd%2Be%25&%E5%90%8D=%C3%A9%0A"},
      {"10.0.0.1", "/upload", Json{{"w", 1024}, {"t", -5}}, "http://10.0.0.1/upload?w=1024&t=-5"},
      {"fe80::1", "/api/display", Json::object(), "http://fe80::1/api/display"},
      {"::FFFF:10.0.0.1", "/a", Json{{"v", 1}}, "http://::FFFF:10.0.0.1/a?v=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_url(c.ip, c.path, &c.query), c.url) << c.ip << c.path;
  }
  EXPECT_EQ(device_url("10.0.0.1", "/api/find"), "http://10.0.0.1/api/find");
}

// The list holds near misses as well as nonsense: leading zeros, surrounding spaces, brackets, a
// zone suffix and a port are all refused, by the URL builder and by the request call alike.
TEST(DeviceUrl, MalformedAddressIsAnInputFailureWithoutConnecting) {
  for (const char* ip : {"192.168.1.300", "", "abc", "192.168.001.5", " 10.0.0.1", "10.0.0.1 ",
                         "1.2.3", "[::1]", "fe80::1%lo", "127.0.0.9:80"}) {
    EXPECT_THROW(device_url(ip, "/"), InputFailure) << ip;
    // No device listens anywhere in this namespace; an attempted connection
    // would surface as a device failure instead.
    EXPECT_THROW(http_request(ip, "/api/capabilities"), InputFailure) << ip;
  }
}

TEST(HttpRequest, SendsExactlyTheFixedHeaders) {
  struct Case {
    const char* method;
    // An absent body matters to the expected header: a GET without one sends no Content-Length,
    // while a POST without one sends Content-Length: 0.
    std::optional<std::string> body;
    const char* content_type;
    std::string expected_head;
  };
  // The JPEG body contains a zero byte, so its string is built with an explicit length of 8; from
  // the literal alone it would end after two bytes.
  const Case cases[] = {
      {"GET", std::nullopt, "application/json",
       "GET /api/capabilities?a=1 HTTP/1.1\r\nHost: 127.0.0.9\r\nContent-Type: application/json\r\n"
       "Connection: close\r\nUser-Agent: Tavik-LAN-Control/1.1.0\r\n\r\n"},
      {"POST", std::nullopt, "application/json",
       "POST /api/capabilities?a=1 HTTP/1.1\r\nHost: 127.0.0.9\r\nContent-Type: "
       "application/json\r\n"
       "Connection: close\r\nUser-Agent: Tavik-LAN-Control/1.1.0\r\nContent-Length: 0\r\n\r\n"},
      {"POST", std::string("\xFF\xD8\x00 jpeg", 8), "image/jpeg",
       "POST /api/capabilities?a=1 HTTP/1.1\r\nHost: 127.0.0.9\r\nContent-Type: image/jpeg\r\n"
       "Connection: close\r\nUser-Agent: Tavik-LAN-Control/1.1.0\r\nContent-Length: 8\r\n\r\n"},
  };
  const Json query{{"a", 1}};
  for (const auto& c : cases) {
    ScriptedDevice device(kDevice, reply_with("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    HttpRequestOptions options;
    options.method = c.method;
    // The options hold a pointer to the query, so the query has to outlive the call.
    options.query = &query;
    options.content_type = c.content_type;
    if (c.body) options.body = *c.body;
    const HttpReply reply = http_request(kDevice, "/api/capabilities", options);
    EXPECT_EQ(reply.status, 200);
    // Compares the whole request, so the order of the headers and any additional header count too.
    EXPECT_EQ(device.request(), c.expected_head + c.body.value_or("")) << c.method;
  }
}

TEST(HttpRequest, LargeBodyArrivesWhole) {
  std::string body(MAX_IMAGE_BYTES, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern, so a lost or repeated
  // block shows up. Byte 0 is 0, while byte 256 is 1792 + 1, which leaves 1 in the low eight bits.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
  ScriptedDevice device(kDevice, reply_with("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
  HttpRequestOptions options;
  options.method = "POST";
  options.body = body;
  options.content_type = "image/jpeg";
  EXPECT_EQ(http_request(kDevice, "/upload", options).status, 200);
  const std::string& received = device.request();
  const auto head_end = received.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_NE(received.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
            std::string::npos);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of the maximum image
  // size.
  EXPECT_TRUE(received.substr(head_end + 4) == body);
}

TEST(HttpRequest, ReturnsEveryStatusWithBodyAndMediaType) {
  struct Case {
    std::string raw;
    int status;
    std::string body;
    std::string media_type;
  };
  // Error statuses and the redirect come back as ordinary replies, not as failures, and the
  // redirect is not followed. The chunked body is joined from chunks of 5 and 9 bytes, without the
  // extension or the trailer. A missing Content-Type, or one without a slash as in the 204 case,
  // gives text/plain.
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: "
       "11\r\n\r\n"
       "<p>gone</p>",
       404, "<p>gone</p>", "text/html"},
      {"HTTP/1.0 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops", 500, "oops",
       "text/plain"},
      {"HTTP/1.1 200 OK\r\nContent-Type: Application/JSON; charset=utf-8\r\nContent-Length: "
       "2\r\n\r\n{}",
       200, "{}", "application/json"},
      // Chunked, with an extension and a trailer.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n"
       "5;x=y\r\nBRIGH\r\n9\r\nTNESS=128\r\n0\r\nX-Trailer: 1\r\n\r\n",
       200, "BRIGHTNESS=128", "text/plain"},
      // Neither length nor chunks: the body runs to the end of the connection.
      {"HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"state\":\"idle\"}", 200,
       "{\"state\":\"idle\"}", "application/json"},
      // An interim reply comes before the real one.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", 201, "x",
       "text/plain"},
      // No reason phrase, as small device servers write it.
      {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", 200, "ok", "text/plain"},
      {"HTTP/1.1 204 No Content\r\nContent-Type: text\r\n\r\n", 204, "", "text/plain"},
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1/\r\nContent-Length: 0\r\n\r\n", 302, "",
       "text/plain"},
  };
  for (const auto& c : cases) {
    ScriptedDevice device(kDevice, reply_with(c.raw));
    const HttpReply reply = http_request(kDevice, "/api/brightness");
    EXPECT_EQ(reply.status, c.status) << c.raw;
    EXPECT_EQ(reply.body, c.body) << c.raw;
    EXPECT_EQ(reply.media_type, c.media_type) << c.raw;
  }
}

TEST(HttpRequest, ContentLengthReplyNeedsNoClose) {
  // The device answers and then keeps the connection open: the client must
  // stop at Content-Length instead of waiting for the end of the connection.
  ScriptedDevice device(kDevice, [](int fd) {
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    read_until_close(fd, 20.0);  // held open until the client leaves
  });
  HttpRequestOptions options;
  // The limits are staggered: the device holds the connection for 20 s, the client times out after
  // 5 s, and the test demands an answer within 4 s. A client that waits for the close therefore
  // fails.
  options.timeout = 5.0;
  const auto start = Clock::now();
  EXPECT_EQ(http_request(kDevice, "/api/display", options).body, "{}");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
}

TEST(HttpRequest, TimeOutBoundsEachWaitNotTheWholeExchange) {
  // Five pieces 0.3 s apart: 1.5 s in all, yet no single wait reaches 0.8 s.
  ScriptedDevice device(kDevice, [](int fd) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
    for (std::size_t i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Rounded up so that five pieces cover the reply: 49 bytes give 49 / 5 + 1 = 10, hence four
      // pieces of 10 and one of 9.
      const std::size_t piece = reply.size() / 5 + 1;
      if (i * piece < reply.size()) send_all(fd, reply.substr(i * piece, piece));
    }
  });
  HttpRequestOptions options;
  // Three time-outs make 2.4 s, so the 1.5 s of this exchange also stay below the ceiling on the
  // whole exchange.
  options.timeout = 0.8;
  EXPECT_EQ(http_request(kDevice, "/api/display", options).body, "0123456789");
}

TEST(HttpRequest, HangingDeviceIsCutOffAtTheTimeOut) {
  // The device hangs once before its first byte and once in the middle of a header; both must end
  // in the same time-out failure, not in "incomplete reply".
  for (const std::string& before_hang :
       {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Len")}) {
    ScriptedDevice device(kDevice, [&](int fd) {
      send_all(fd, before_hang);
      read_until_close(fd, 20.0);  // held open until the client leaves
    });
    HttpRequestOptions options;
    options.timeout = 0.5;
    const auto start = Clock::now();
    try {
      http_request(kDevice, "/api/display", options);
      ADD_FAILURE() << "no time-out";
    } catch (const DeviceTimeout& e) {
      EXPECT_STREQ(e.what(), "设备 127.0.0.9 响应超时");
      EXPECT_EQ(e.kind(), FailureKind::device);
    }
    const auto took = Clock::now() - start;
    // The lower bound leaves 50 ms for timer rounding below the 0.5 s time-out. The upper one is
    // far below the 20 s hold, which shows that the client ended the wait and not the device.
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::seconds(5));
  }
}

// Each byte comes well within the time-out, so only the ceiling on the whole
// exchange (three time-outs) ends it, with the usual time-out failure.
TEST(HttpRequest, DrippingDeviceMeetsTheWholeExchangeCeiling) {
  // Declared before the device, whose thread reads it by reference: the device is destroyed first
  // and joins that thread while the flag still exists. It is atomic because two threads use it.
  std::atomic<bool> done{false};
  ScriptedDevice device(kDevice, [&](int fd) {
    const std::string head = "HTTP/1.1 200 OK\r\nX-Drip: ";
    for (std::size_t i = 0; !done; ++i) {
      // After the opening bytes an endless run of "x" extends the header value, so the header
      // never completes. MSG_NOSIGNAL turns a send to a departed client into an error that ends
      // the loop; otherwise SIGPIPE could kill the test process.
      if (::send(fd, i < head.size() ? &head[i] : "x", 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  HttpRequestOptions options;
  options.timeout = 0.4;
  const auto start = Clock::now();
  try {
    http_request(kDevice, "/api/display", options);
    ADD_FAILURE() << "no time-out";
  } catch (const DeviceTimeout& e) {
    EXPECT_STREQ(e.what(), "设备 127.0.0.9 响应超时");
  }
  const auto took = Clock::now() - start;
  // Stops the drip in case no send has failed yet, so that the device's destructor can join the
  // thread.
  done = true;
  // The ceiling is 3 × 0.4 s = 1.2 s, less 50 ms for timer rounding. A time-out per wait alone
  // would never fire, since a byte arrives about every 50 ms.
  EXPECT_GE(took, std::chrono::milliseconds(1150));
  EXPECT_LT(took, std::chrono::seconds(5));
}

// A device reply is a document of a few hundred bytes, after at most one
// interim reply: endless interim replies and bodies beyond 1 MiB are refused.
TEST(HttpRequest, InterimRepliesAndBodySizeAreBounded) {
  // Exactly the permitted number of interim replies, which must still be accepted; the first
  // refused case adds one more.
  std::string interim;
  for (int i = 0; i < MAX_INTERIM_REPLIES; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string final_reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  {
    ScriptedDevice device(kDevice, reply_with(interim + final_reply));
    EXPECT_EQ(http_request(kDevice, "/api/display").body, "ok");
  }
  // A body of exactly the limit is accepted. The refused cases exceed it by one byte, once
  // announced by Content-Length and once found only while reading up to the close.
  const std::string mib(MAX_REPLY_BODY_BYTES, 'a');
  {
    ScriptedDevice device(kDevice, reply_with("HTTP/1.1 200 OK\r\nContent-Length: " +
                                              std::to_string(mib.size()) + "\r\n\r\n" + mib));
    EXPECT_EQ(http_request(kDevice, "/api/display").body.size(), mib.size());
  }
  const std::pair<std::string, const char*> refused[] = {
      {interim + "HTTP/1.1 102 Processing\r\n\r\n" + final_reply,
       "设备 127.0.0.9 的回复不是有效的 HTTP 回复"},
      {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(mib.size() + 1) + "\r\n\r\n" + mib +
           "a",
       "设备 127.0.0.9 的回复过大"},
      {"HTTP/1.0 200 OK\r\n\r\n" + mib + "a", "设备 127.0.0.9 的回复过大"},
  };
  // Messages print just the first 60 characters, because some of these replies are longer than the
  // body limit.
  for (const auto& [raw, message] : refused) {
    ScriptedDevice device(kDevice, reply_with(raw));
    try {
      http_request(kDevice, "/api/display");
      ADD_FAILURE() << "accepted " << raw.substr(0, 60);
    } catch (const DeviceBadReply& e) {
      EXPECT_STREQ(e.what(), message) << raw.substr(0, 60);
    }
  }
}

// No device is created here, so nothing listens on the port and the kernel refuses the connection
// at once. This relies on earlier cases having closed their listeners.
TEST(HttpRequest, RefusedConnectionIsUnreachable) {
  try {
    http_request(kDevice, "/api/capabilities");
    ADD_FAILURE() << "connected to nothing";
  } catch (const DeviceUnreachable& e) {
    EXPECT_STREQ(e.what(), "无法连接设备 127.0.0.9：连接被拒绝");
  }
}

TEST(HttpRequest, BrokenRepliesAreBadReplies) {
  struct Case {
    const char* name;
    ScriptedDevice::Respond respond;
    const char* message;
  };
  // The wording separates three situations: nothing received, bytes that cannot be HTTP, and a
  // valid beginning that breaks off. "ok" is too short for a status line, yet it counts as not
  // HTTP and not as incomplete.
  const Case cases[] = {
      {"closed without reply", [](int) {}, "设备 127.0.0.9 没有回复就关闭了连接"},
      {"not HTTP", reply_with("hello there\r\n\r\n"), "设备 127.0.0.9 的回复不是有效的 HTTP 回复"},
      {"not HTTP, short", reply_with("ok"), "设备 127.0.0.9 的回复不是有效的 HTTP 回复"},
      {"bad status", reply_with("HTTP/1.1 2x0 OK\r\n\r\n"),
       "设备 127.0.0.9 的回复不是有效的 HTTP 回复"},
      {"body cut short", reply_with("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"),
       "设备 127.0.0.9 的回复不完整：连接中途断开"},
      {"header cut short", reply_with("HTTP/1.1 200 OK\r\nContent-Le"),
       "设备 127.0.0.9 的回复不完整：连接中途断开"},
      {"reset",
       [](int fd) {
         // Lingering enabled with a time of zero makes the close in serve() send a reset instead
         // of an orderly end, so the client's read fails rather than reporting the end of the
         // connection.
         const linger hard{1, 0};
         ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
       },
       "设备 127.0.0.9 在回复前断开了连接：连接被对方重置"},
  };
  for (const auto& c : cases) {
    ScriptedDevice device(kDevice, c.respond);
    try {
      http_request(kDevice, "/api/display");
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const DeviceBadReply& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
      EXPECT_EQ(e.kind(), FailureKind::device) << c.name;
    }
  }
}

// ScriptedDevice listens on IPv4 only, so this case runs its own small server. The Host header
// needs brackets around the address, although device_url leaves them out.
TEST(HttpRequest, Ipv6DeviceGetsBracketedHost) {
  // Only loopback exists here, and ::1 is one address: the device listens on it.
  const int listener = ::socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  const int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(80);
  addr.sin6_addr = in6addr_loopback;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(listener);
    GTEST_SKIP() << "no IPv6 loopback in this namespace";
  }
  // Listening starts before the server thread does, so the client's connection is queued even if
  // accept has not been called yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  std::string received;
  std::thread server([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    char buf[4096];
    // Reading up to the blank line is enough here, because a GET without a body ends there.
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
    send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    ::close(fd);
  });
  EXPECT_EQ(http_request("::1", "/api/find").status, 200);
  // Must come before `received` is read, since the server thread writes that string without a
  // lock.
  server.join();
  ::close(listener);
  EXPECT_TRUE(received.starts_with("GET /api/find HTTP/1.1\r\nHost: [::1]\r\n")) << received;
}

TEST(ReplyBytes, ParsesWithoutASocket) {
  // Without a Content-Length the end of the given bytes counts as the end of the connection, so
  // "busy" is a complete body.
  const HttpReply r = parse_http_reply("HTTP/1.1 503 Busy\r\nContent-Type: text/plain\r\n\r\nbusy");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "busy");
  // In order: no bytes, no status line, two of five announced body bytes, a length that is not a
  // number, and a chunk size that is not hexadecimal.
  for (const std::string bytes : {"", "\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab",
                                  "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n",
                                  "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    EXPECT_THROW(parse_http_reply(bytes), ReplyParseError) << bytes;
  }
  // Far more header than a device sends.
  EXPECT_THROW(parse_http_reply("HTTP/1.1 200 OK\r\nX: " + std::string(200000, 'a')),
               ReplyParseError);
}

// A device's reply may arrive in any pieces; the verdict must not depend on
// where they are cut, above all inside a status line that needs mending.
TEST(ReplyBytes, SameReplyHoweverTheBytesArrive) {
  // One reply ends by its Content-Length, the other only with the connection; both lack a reason
  // phrase, so both take the path that mends the status line.
  for (const std::string bytes :
       {"HTTP/1.1 200\r\nContent-Length: 2\r\n\r\nok", "HTTP/1.0 200\r\n\r\nBRIGHTNESS=1,2"}) {
    // Covers piece sizes from single bytes to the whole reply, which puts a cut at every position
    // at least once. substr shortens the last piece when the step runs past the end.
    for (std::size_t step = 1; step <= bytes.size(); ++step) {
      HttpReplyReader reader;
      bool done = false;
      for (std::size_t at = 0; at < bytes.size() && !done; at += step) {
        ASSERT_NO_THROW(done = reader.feed(std::string_view(bytes).substr(at, step)))
            << bytes << " in pieces of " << step;
      }
      // The reply without a length cannot be complete until the connection ends, and finish()
      // tells the reader that it has.
      if (!done) {
        ASSERT_NO_THROW(reader.finish()) << bytes << " in pieces of " << step;
      }
      EXPECT_EQ(reader.reply().status, 200) << bytes << " in pieces of " << step;
      EXPECT_EQ(reader.reply().body, bytes.substr(bytes.find("\r\n\r\n") + 4));
    }
  }
}

TEST(ReplyBytes, MediaType) {
  // Parameters after ";" are dropped, spaces and tabs trimmed and letters lowered. What remains
  // needs exactly one slash with something before it, otherwise the result is text/plain; an empty
  // part after the slash is kept, as in "image/".
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {std::nullopt, "text/plain"},
      {"", "text/plain"},
      {"application/json", "application/json"},
      {"Application/JSON; charset=utf-8", "application/json"},
      {"  text/html \t; q=1", "text/html"},
      {"text", "text/plain"},
      {"a/b/c", "text/plain"},
      {"image/", "image/"},
      {";text/html", "text/plain"},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(media_type_of(header), expected) << header.value_or("(absent)");
  }
}

TEST(DecodeJson, ObjectsAndWrappedValues) {
  struct Case {
    std::string body;
    std::string compact;
  };
  // A repeated key keeps its first position but takes the last value, and anything other than an
  // object is wrapped under "value". The invalid byte FF becomes U+FFFD. Those literals are split
  // before "b" because it would otherwise be read as another hex digit of the escape.
  const Case cases[] = {
      {" {\"b\":1,\"a\":2,\"b\":3}\n", "{\"b\":3,\"a\":2}"},
      {"[1,2]", "{\"value\":[1,2]}"},
      {"null", "{\"value\":null}"},
      {"\"x\"", "{\"value\":\"x\"}"},
      {"4.5", "{\"value\":4.5}"},
      {"{\"s\":\"a\xFF"
       "b\"}",
       "{\"s\":\"a\xEF\xBF\xBD"
       "b\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_bytes(decode_json(c.body)), c.compact) << c.body;
  }
  // These three words are not standard JSON, but the decoder accepts them. NaN needs isnan, as it
  // compares unequal even to itself.
  const Json v = decode_json("{\"n\":NaN,\"p\":Infinity,\"m\":-Infinity}");
  EXPECT_TRUE(std::isnan(v["n"].get<double>()));
  EXPECT_TRUE(std::isinf(v["p"].get<double>()) && v["p"].get<double>() > 0);
  EXPECT_TRUE(std::isinf(v["m"].get<double>()) && v["m"].get<double>() < 0);
  // Refused are empty input, plain text, an unclosed object, a leading byte order mark and a
  // second value after the first.
  for (const char* bad : {"", "BRIGHTNESS=1", "{\"a\":1", "\xEF\xBB\xBF{}", "{} {}"}) {
    EXPECT_THROW(decode_json(bad), InputFailure) << bad;
  }
}

TEST(ParseBrightness, FindsTheFirstMarkerWithDigits) {
  // The marker is case-sensitive, may sit inside a longer word, and needs a digit directly after
  // it; a marker without one is passed over and the search goes on. Digits are read as decimal up
  // to the first other character, with no cap at a plausible brightness, and a number too large
  // for 64 bits becomes INT64_MAX.
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"BRIGHTNESS=128", 128},
      {"BRIGHTNESS=007", 7},
      {"brightness=80", std::nullopt},
      {"BRIGHTNESS= 80", std::nullopt},
      {"BRIGHTNESS=x;BRIGHTNESS=42", 42},
      {"MAXBRIGHTNESS=9", 9},
      {"", std::nullopt},
      {"BRIGHTNESS=", std::nullopt},
      {"\xFF\xFEmode\nBRIGHTNESS=300rest", 300},
      {"BRIGHTNESS=99999999999999999999999", INT64_MAX},
  };
  for (const auto& [body, expected] : cases) {
    EXPECT_EQ(parse_brightness(body), expected) << body;
  }
}

}  // namespace
}  // namespace tavik
