#include "platform/listener.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/interrupt_wait.hpp"

namespace tavik::platform {

namespace {

std::string error_text(int error) {
  return std::system_category().message(error);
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
    const std::string reason = rc == EAI_SYSTEM ? error_text(errno) : gai_strerror(rc);
    if (results != nullptr) freeaddrinfo(results);
    throw ListenFailure(ListenFailure::Step::resolve, ListenFailure::Reason::other, reason);
  }
  address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
  freeaddrinfo(results);
  return address;
}

ListenFailure::Reason bind_reason(int error) {
  switch (error) {
    case EADDRINUSE:
      return ListenFailure::Reason::address_in_use;
    case EADDRNOTAVAIL:
      return ListenFailure::Reason::address_not_available;
    case EACCES:
      return ListenFailure::Reason::permission;
    default:
      return ListenFailure::Reason::other;
  }
}

}  // namespace

void Listener::open(const std::string& host, std::uint16_t port) {
  close();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = resolve_listen_address(host);

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    throw ListenFailure(ListenFailure::Step::create, ListenFailure::Reason::other,
                        error_text(errno));
  }
  socket_ = fd;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    close();
    throw ListenFailure(ListenFailure::Step::bind, bind_reason(error), error_text(error));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    const int error = errno;
    close();
    throw ListenFailure(ListenFailure::Step::listen, ListenFailure::Reason::other,
                        error_text(error));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    port_ = ntohs(bound.sin_port);
}

void Listener::close() {
  if (socket_ != kNoSocket) ::close(static_cast<int>(socket_));
  socket_ = kNoSocket;
}

Listener::Wait Listener::wait(double seconds, std::string& error) {
  const auto wake_ns = static_cast<long long>(seconds * 1e9);
  pollfd p{static_cast<int>(socket_), POLLIN, 0};
  timespec wait{static_cast<time_t>(wake_ns / 1'000'000'000),
                static_cast<long>(wake_ns % 1'000'000'000)};
  const int ready = ::ppoll(&p, 1, &wait, interrupt_wait_mask());
  if (ready < 0) {
    if (errno == EINTR) return Wait::quiet;
    error = error_text(errno);
    return Wait::failed;
  }
  return ready == 0 ? Wait::quiet : Wait::ready;
}

AcceptResult Listener::accept() {
  AcceptResult result;
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  const int fd = ::accept4(static_cast<int>(socket_), reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_CLOEXEC);
  if (fd >= 0) {
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
    result.status = AcceptResult::Status::accepted;
    result.socket = fd;
    result.client_ip = ip;
    result.client_port = ntohs(peer.sin_port);
    return result;
  }
  const int error = errno;
  if (error == EAGAIN || error == EWOULDBLOCK) {
    result.status = AcceptResult::Status::none;
  } else if (error == EINTR || error == ECONNABORTED || error == EPROTO) {
    result.status = AcceptResult::Status::skipped;
  } else if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
    // Out of descriptors or memory: the waiting client stays queued.
    result.status = AcceptResult::Status::exhausted;
    result.error = error_text(error);
  } else if (error == ENETDOWN || error == EHOSTUNREACH || error == ENETUNREACH ||
             error == ENOPROTOOPT || error == EOPNOTSUPP || error == EHOSTDOWN || error == ENONET) {
    // Errors of the aborted connection itself, reported through accept.
    result.status = AcceptResult::Status::skipped;
  } else {
    result.status = AcceptResult::Status::failed;
    result.error = error_text(error);
  }
  return result;
}

}  // namespace tavik::platform
