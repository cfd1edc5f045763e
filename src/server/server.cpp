#include "server/server.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/console.hpp"
#include "common/text.hpp"
#include "server/handler.hpp"
#include "server/reply.hpp"

namespace tavik {

struct ControlCenterServer::Shared {
  DeviceStore* store;
  std::filesystem::path web_root;
  SavedWork* saved_work;
};

namespace {

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// True when the request announced body bytes that nobody read: closing now,
// with those bytes still arriving, would make the kernel reset the connection.
bool body_left_unread(const RequestHead& head, bool body_read, Connection& connection) {
  if (head.header("Transfer-Encoding") != nullptr) return true;  // chunked bodies are never read
  if (!body_read) {
    if (const std::string* declared = head.header("Content-Length")) {
      const auto length = parse_integer_text(*declared);
      if (!length || *length < 0) return true;
      if (static_cast<std::uint64_t>(*length) > connection.buffered_bytes()) return true;
    }
  }
  return connection.has_unread_input();
}

in_addr resolve_listen_address(const std::string& host) {
  in_addr address{};
  if (host.empty()) {
    address.s_addr = htonl(INADDR_ANY);
    return address;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &results);
  if (rc != 0 || results == nullptr) {
    const std::string reason = rc == EAI_SYSTEM ? errno_text(errno) : gai_strerror(rc);
    if (results != nullptr) freeaddrinfo(results);
    throw std::runtime_error("无法解析监听地址 '" + host + "'，它不是本机的 IPv4 地址或主机名（" +
                             reason + "）");
  }
  address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
  freeaddrinfo(results);
  return address;
}

// A connection thread needs far less than the default 8 MiB stack. With small
// stacks the C library's cache of freed thread stacks holds enough of them
// that a new connection reuses one, already mapped and touched, instead of
// mapping a fresh stack and unmapping an old one for every request.
constexpr std::size_t kConnectionStackBytes = 1024 * 1024;

// Every connection is a new thread that builds its reply and exits. By default
// the allocator hands the freed memory of each reply back to the kernel at once
// (above 128 KiB), so the next thread faults the same pages in again, page by
// page; the device list costs dozens of page faults per request that way.
// Keeping up to 512 KiB at the top of each heap, and taking blocks up to
// 256 KiB from the heap instead of mapping them one by one, lets the next
// connection reuse those pages. Larger values gained nothing measurable but
// kept twice as much memory after a burst of connections. Larger blocks
// (uploads, big name lists) are still mapped and returned at once.
void keep_reply_memory() {
  static const bool done = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 512 * 1024);
    return true;
  }();
  (void)done;
}

// What a connection thread needs; owned by that thread once it runs.
struct ConnectionStart {
  int fd;
  std::string client_ip;
  int port;
  std::shared_ptr<const void> keep_alive;
  DeviceStore* store;
  const std::filesystem::path* web_root;
  SavedWork* saved_work;
};

void* run_connection(void* argument) {
  const std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(argument));
  Connection connection(start->fd, std::move(start->client_ip), start->port);
  serve_connection(connection, *start->store, *start->web_root, start->saved_work);
  return nullptr;
}

void serve_on_thread(int fd, const sockaddr_in& peer, std::shared_ptr<const void> keep_alive,
                     DeviceStore* store, const std::filesystem::path* web_root,
                     SavedWork* saved_work) {
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
  std::unique_ptr<ConnectionStart> start;
  try {
    start = std::make_unique<ConnectionStart>(ConnectionStart{
        fd, ip, ntohs(peer.sin_port), std::move(keep_alive), store, web_root, saved_work});
  } catch (const std::exception& e) {
    ::close(fd);
    error_line(std::string("无法为新连接创建线程，连接已关闭：") + e.what());
    return;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, kConnectionStackBytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, run_connection, start.get());
  pthread_attr_destroy(&attributes);
  if (rc == 0) {
    start.release();  // the thread owns it now
    return;
  }
  ::close(fd);
  error_line("无法为新连接创建线程，连接已关闭：" + errno_text(rc));
}

}  // namespace

void serve_connection(Connection& connection, DeviceStore& store,
                      const std::filesystem::path& web_root, SavedWork* saved_work) {
  bool linger = false;
  try {
    const HeadResult request = connection.read_head();
    switch (request.state) {
      case HeadState::incomplete:
      case HeadState::no_request:
        break;
      case HeadState::refused:
        send_error_page(connection, request.head.request_line, request.status, request.explanation);
        linger = true;
        break;
      case HeadState::complete: {
        ControlCenterHandler handler(connection, request.head, store, web_root, saved_work);
        if (request.head.method == "GET") {
          handler.do_GET();
        } else if (request.head.method == "POST") {
          handler.do_POST();
        } else {
          handler.send_error_page(501, "服务器不支持该请求方法。");
        }
        linger = body_left_unread(request.head, handler.body_read(), connection);
        break;
      }
    }
  } catch (const std::exception& e) {
    error_line("连接 " + connection.client_ip() + ":" + std::to_string(connection.client_port()) +
               " 的回复未能送出：" + e.what());
    linger = false;
  } catch (...) {
    error_line("连接 " + connection.client_ip() + ":" + std::to_string(connection.client_port()) +
               " 的回复未能送出");
    linger = false;
  }
  connection.close(linger);
}

ControlCenterServer::ControlCenterServer(const std::string& host, std::int64_t port,
                                         DeviceStore& store, std::filesystem::path web_root,
                                         SavedWork* saved_work)
    : shared_(std::make_shared<const Shared>(Shared{&store, std::move(web_root), saved_work})) {
  keep_reply_memory();
  if (port < 0 || port > 65535) {
    throw std::runtime_error("端口 " + std::to_string(port) +
                             " 超出范围，端口必须在 0 到 65535 之间");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr = resolve_listen_address(host);

  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) throw std::runtime_error("无法创建监听套接字（" + errno_text(errno) + "）");
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    server_close();
    std::string reason;
    switch (error) {
      case EADDRINUSE:
        reason = "端口 " + std::to_string(port) + " 已被占用";
        break;
      case EADDRNOTAVAIL:
        reason = "'" + host + "' 不是本机的 IPv4 地址";
        break;
      case EACCES:
        reason = "没有使用端口 " + std::to_string(port) + " 的权限";
        break;
      default:
        reason = "操作系统拒绝了该地址";
        break;
    }
    throw std::runtime_error("无法在 " + host + ":" + std::to_string(port) + " 上启动服务：" +
                             reason + "（" + errno_text(error) + "）");
  }
  if (::listen(fd_, SOMAXCONN) != 0) {
    const int error = errno;
    server_close();
    throw std::runtime_error("无法在 " + host + ":" + std::to_string(port) + " 上监听（" +
                             errno_text(error) + "）");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    port_ = ntohs(bound.sin_port);
}

ControlCenterServer::~ControlCenterServer() {
  server_close();
}

void ControlCenterServer::server_close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void ControlCenterServer::serve_forever(const std::atomic<bool>& stop, double wake_seconds,
                                        const sigset_t* wait_mask) {
  const auto wake_ns = static_cast<long long>(wake_seconds * 1e9);
  while (!stop.load()) {
    pollfd p{fd_, POLLIN, 0};
    timespec wait{static_cast<time_t>(wake_ns / 1'000'000'000),
                  static_cast<long>(wake_ns % 1'000'000'000)};
    const int ready = ::ppoll(&p, 1, &wait, wait_mask);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("等待新连接时出错（" + errno_text(errno) + "）");
    }
    if (ready == 0) continue;
    // Take every connection that is waiting before sleeping again.
    for (int taken = 0; taken < 64 && !stop.load(); ++taken) {
      sockaddr_in peer{};
      socklen_t length = sizeof peer;
      const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
      if (fd >= 0) {
        serve_on_thread(fd, peer, shared_, shared_->store, &shared_->web_root, shared_->saved_work);
        continue;
      }
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK) break;
      if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        // Out of descriptors or memory: the waiting client stays queued and
        // gets its turn once running connections have finished.
        error_line("暂时无法接受新连接（" + errno_text(error) + "）");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        break;
      }
      if (error == ENETDOWN || error == EHOSTUNREACH || error == ENETUNREACH ||
          error == ENOPROTOOPT || error == EOPNOTSUPP || error == EHOSTDOWN || error == ENONET) {
        continue;  // errors of the aborted connection itself, reported through accept
      }
      throw std::runtime_error("接受连接时出错（" + errno_text(error) + "）");
    }
  }
}

}  // namespace tavik
