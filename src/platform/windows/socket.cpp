#include "platform/socket.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "platform/system_error.hpp"

namespace tavik::platform {

namespace {

SOCKET native(Socket socket) {
  return static_cast<SOCKET>(socket);
}

// A length for Winsock, which counts in int (and in ULONG for WSABUF).
int int_length(std::size_t bytes) {
  return static_cast<int>(std::min<std::size_t>(bytes, INT_MAX));
}

// Reads of a static file go through this much memory at a time.
constexpr std::size_t kFileChunk = 64 * 1024;

int poll_one(Socket socket, short events, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = native(socket);
  p.events = events;
  return ::WSAPoll(&p, 1, timeout_ms);
}

}  // namespace

void start_sockets() {
  // Winsock counts its start-ups; this one stays for the life of the process. (Boost.Asio, which
  // the device client uses, makes its own.)
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

void prepare_connection_socket(Socket socket) {
  // Winsock has no per-call "do not wait": the socket itself waits for nothing. (A socket that
  // accept took from a non-blocking listener is so already.)
  u_long on = 1;
  ::ioctlsocket(native(socket), FIONBIO, &on);
}

long receive_now(Socket socket, char* into, std::size_t max_bytes) {
  const int n = ::recv(native(socket), into, int_length(max_bytes), 0);
  if (n >= 0) return n;
  const int error = ::WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS ? -1 : 0;
}

bool wait_readable(Socket socket, int timeout_ms) {
  const int rc = poll_one(socket, POLLRDNORM, timeout_ms);
  if (rc == SOCKET_ERROR) return ::WSAGetLastError() == WSAEINTR;
  return rc > 0;
}

bool wait_writable(Socket socket, int timeout_ms) {
  return poll_one(socket, POLLWRNORM, timeout_ms) != 0;
}

SendResult send_now(Socket socket, std::string_view first, std::string_view second, bool) {
  // No MSG_MORE on Windows: the two parts go out in one call, which is what it is for.
  WSABUF parts[2];
  DWORD count = 0;
  if (!first.empty()) {
    parts[count].buf = const_cast<char*>(first.data());
    parts[count++].len = static_cast<ULONG>(int_length(first.size()));
  }
  if (!second.empty()) {
    parts[count].buf = const_cast<char*>(second.data());
    parts[count++].len = static_cast<ULONG>(int_length(second.size()));
  }
  DWORD sent = 0;
  if (::WSASend(native(socket), parts, count, &sent, 0, nullptr, nullptr) == 0)
    return {SendResult::Status::sent, sent, {}};
  const int error = ::WSAGetLastError();
  if (error == WSAEINTR || error == WSAEINPROGRESS) return {SendResult::Status::again, 0, {}};
  if (error == WSAEWOULDBLOCK) return {SendResult::Status::not_yet, 0, {}};
  return {SendResult::Status::failed, 0, error_text(static_cast<DWORD>(error))};
}

SendResult send_file_now(Socket socket, const OpenFile& file, std::uint64_t& offset,
                         std::size_t max_bytes) {
  // The file is read at offset and sent from memory, one chunk per call. A chunk read for a
  // socket that takes nothing would be read in vain, so the socket is asked first.
  if (poll_one(socket, POLLWRNORM, 0) == 0) return {SendResult::Status::not_yet, 0, {}};
  const std::size_t want = std::min(max_bytes, kFileChunk);
  const std::unique_ptr<char[]> chunk(new (std::nothrow) char[want]);
  if (!chunk) {
    return {SendResult::Status::failed, 0, error_text(ERROR_NOT_ENOUGH_MEMORY)};
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  const HANDLE handle = reinterpret_cast<HANDLE>(file.native());
  if (!::ReadFile(handle, chunk.get(), static_cast<DWORD>(want), &got, &at) &&
      !(::GetLastError() == ERROR_IO_PENDING &&  // a handle opened for overlapped reads
        ::GetOverlappedResult(handle, &at, &got, TRUE))) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF) return {SendResult::Status::sent, 0, {}};
    return {SendResult::Status::failed, 0, error_text(error)};
  }
  if (got == 0) return {SendResult::Status::sent, 0, {}};  // the file ended early
  const int n = ::send(native(socket), chunk.get(), static_cast<int>(got), 0);
  if (n > 0) {
    offset += static_cast<std::uint64_t>(n);
    return {SendResult::Status::sent, static_cast<std::size_t>(n), {}};
  }
  const int error = ::WSAGetLastError();
  if (n == 0 || error == WSAEINTR || error == WSAEINPROGRESS)
    return {SendResult::Status::again, 0, {}};
  if (error == WSAEWOULDBLOCK) return {SendResult::Status::not_yet, 0, {}};
  return {SendResult::Status::failed, 0, error_text(static_cast<DWORD>(error))};
}

bool has_unread_input(Socket socket) {
  char probe;
  return ::recv(native(socket), &probe, 1, MSG_PEEK) > 0;
}

bool shutdown_sending(Socket socket) {
  return ::shutdown(native(socket), SD_SEND) == 0;
}

void close_socket(Socket socket) {
  ::closesocket(native(socket));
}

}  // namespace tavik::platform
