#include "platform/listener.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <cstdio>
#include <string>

#include "platform/system_error.hpp"

namespace tavik::platform {

namespace {

std::string last_socket_error_text() {
  return error_text(static_cast<DWORD>(::WSAGetLastError()));
}

in_addr resolve_listen_address(const std::string& host) {
  in_addr address{};
  if (host.empty()) {
    address.s_addr = htonl(INADDR_ANY);
    return address;
  }
  // The name is UTF-8; getaddrinfo would read it in the ANSI code page, GetAddrInfoW does not.
  std::wstring wide(host.size() + 1, L'\0');
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, host.data(), static_cast<int>(host.size()),
                                           wide.data(), static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* results = nullptr;
  const int rc = length > 0 ? ::GetAddrInfoW(wide.c_str(), nullptr, &hints, &results)
                            : static_cast<int>(WSAHOST_NOT_FOUND);
  if (rc != 0 || results == nullptr) {
    if (results != nullptr) ::FreeAddrInfoW(results);
    throw ListenFailure(ListenFailure::Step::resolve, ListenFailure::Reason::other,
                        error_text(static_cast<DWORD>(rc != 0 ? rc : WSAHOST_NOT_FOUND)));
  }
  address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr;
  ::FreeAddrInfoW(results);
  return address;
}

ListenFailure::Reason bind_reason(int error) {
  switch (error) {
    case WSAEADDRINUSE:
      return ListenFailure::Reason::address_in_use;
    case WSAEADDRNOTAVAIL:
      return ListenFailure::Reason::address_not_available;
    case WSAEACCES:
      return ListenFailure::Reason::permission;
    default:
      return ListenFailure::Reason::other;
  }
}

std::string dotted(const in_addr& address) {
  const auto a = ntohl(address.s_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(a >> 24),
                static_cast<unsigned>((a >> 16) & 255), static_cast<unsigned>((a >> 8) & 255),
                static_cast<unsigned>(a & 255));
  return text;
}

}  // namespace

void Listener::open(const std::string& host, std::uint16_t port) {
  close();
  start_sockets();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = resolve_listen_address(host);

  const SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    throw ListenFailure(ListenFailure::Step::create, ListenFailure::Reason::other,
                        last_socket_error_text());
  }
  socket_ = static_cast<Socket>(s);
  // Deliberately not SO_REUSEADDR: on Windows it lets another program bind the same port and
  // take connections away. SO_EXCLUSIVEADDRUSE keeps the port to this socket; a port that a
  // previous run left in TIME_WAIT can be bound again without either option.
  const BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  u_long non_blocking = 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = ::WSAGetLastError();
    close();
    throw ListenFailure(ListenFailure::Step::bind, bind_reason(error),
                        error_text(static_cast<DWORD>(error)));
  }
  if (::listen(s, SOMAXCONN) != 0) {
    const int error = ::WSAGetLastError();
    close();
    throw ListenFailure(ListenFailure::Step::listen, ListenFailure::Reason::other,
                        error_text(static_cast<DWORD>(error)));
  }
  sockaddr_in bound{};
  int length = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    port_ = ntohs(bound.sin_port);
}

void Listener::close() {
  if (socket_ != kNoSocket) ::closesocket(static_cast<SOCKET>(socket_));
  socket_ = kNoSocket;
}

Listener::Wait Listener::wait(double seconds, std::string& error) {
  // The console handler (platform/windows/interrupt.cpp) runs on a thread of its own and only
  // sets the flag; the caller sees it when this wait ends, within `seconds`.
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(socket_);
  p.events = POLLRDNORM;
  const int ready = ::WSAPoll(&p, 1, static_cast<INT>(seconds * 1000.0));
  if (ready == SOCKET_ERROR) {
    const int code = ::WSAGetLastError();
    if (code == WSAEINTR) return Wait::quiet;
    error = error_text(static_cast<DWORD>(code));
    return Wait::failed;
  }
  return ready == 0 ? Wait::quiet : Wait::ready;
}

AcceptResult Listener::accept() {
  AcceptResult result;
  sockaddr_in peer{};
  int length = sizeof peer;
  const SOCKET s =
      ::accept(static_cast<SOCKET>(socket_), reinterpret_cast<sockaddr*>(&peer), &length);
  if (s != INVALID_SOCKET) {
    // Not to be inherited by a program this process starts (the browser, for one).
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    result.status = AcceptResult::Status::accepted;
    result.socket = static_cast<Socket>(s);
    result.client_ip = dotted(peer.sin_addr);
    result.client_port = ntohs(peer.sin_port);
    return result;
  }
  const int error = ::WSAGetLastError();
  switch (error) {
    case WSAEWOULDBLOCK:
      result.status = AcceptResult::Status::none;
      break;
    case WSAEINTR:
    case WSAEINPROGRESS:
    case WSAECONNRESET:  // the client gave up before it was accepted
    case WSAECONNABORTED:
    case WSAENETDOWN:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETRESET:
      result.status = AcceptResult::Status::skipped;
      break;
    case WSAEMFILE:
    case WSAENOBUFS:
      result.status = AcceptResult::Status::exhausted;
      result.error = error_text(static_cast<DWORD>(error));
      break;
    default:
      result.status = AcceptResult::Status::failed;
      result.error = error_text(static_cast<DWORD>(error));
      break;
  }
  return result;
}

}  // namespace tavik::platform
