#include "platform/socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tavik::platform {

namespace {

int fd_of(Socket socket) {
  return static_cast<int>(socket);
}

// The system's text for an error number (what common/system_error's errno_text gives).
std::string error_text(int error) {
  return std::system_category().message(error);
}

bool try_again(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

void start_sockets() {}

void prepare_connection_socket(Socket) {}

long receive_now(Socket socket, char* into, std::size_t max_bytes) {
  const ssize_t n = ::recv(fd_of(socket), into, max_bytes, MSG_DONTWAIT);
  if (n >= 0) return static_cast<long>(n);
  return try_again(errno) ? -1 : 0;
}

bool wait_readable(Socket socket, int timeout_ms) {
  pollfd p{fd_of(socket), POLLIN, 0};
  const int rc = ::poll(&p, 1, timeout_ms);
  if (rc < 0) return errno == EINTR;  // the caller's deadline still holds
  return rc > 0;
}

bool wait_writable(Socket socket, int timeout_ms) {
  pollfd p{fd_of(socket), POLLOUT, 0};
  return ::poll(&p, 1, timeout_ms) != 0;
}

SendResult send_now(Socket socket, std::string_view first, std::string_view second,
                    bool more_follows) {
  iovec parts[2];
  int count = 0;
  if (!first.empty()) parts[count++] = {const_cast<char*>(first.data()), first.size()};
  if (!second.empty()) parts[count++] = {const_cast<char*>(second.data()), second.size()};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
  // With more to follow, the kernel holds the tail back (MSG_MORE) so that it leaves in one
  // segment with the next bytes.
  const ssize_t n = ::sendmsg(fd_of(socket), &message,
                              MSG_NOSIGNAL | MSG_DONTWAIT | (more_follows ? MSG_MORE : 0));
  if (n >= 0) return {SendResult::Status::sent, static_cast<std::size_t>(n), {}};
  if (errno == EINTR) return {SendResult::Status::again, 0, {}};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {SendResult::Status::not_yet, 0, {}};
  return {SendResult::Status::failed, 0, error_text(errno)};
}

SendResult send_file_now(Socket socket, const OpenFile& file, std::uint64_t& offset,
                         std::size_t max_bytes) {
  const int fd = fd_of(socket);
  // sendfile has no MSG_DONTWAIT: the socket itself is made non-blocking, so that the wait for
  // a client that does not read is bounded like every other write. Every read of the connection
  // already works that way.
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && !(flags & O_NONBLOCK)) {
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
  off_t position = static_cast<off_t>(offset);
  const ssize_t n = ::sendfile(fd, static_cast<int>(file.native()), &position, max_bytes);
  if (n >= 0) {
    offset = static_cast<std::uint64_t>(position);
    return {SendResult::Status::sent, static_cast<std::size_t>(n), {}};
  }
  if (errno == EINTR) return {SendResult::Status::again, 0, {}};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {SendResult::Status::not_yet, 0, {}};
  return {SendResult::Status::failed, 0, error_text(errno)};
}

bool has_unread_input(Socket socket) {
  char probe;
  return ::recv(fd_of(socket), &probe, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool shutdown_sending(Socket socket) {
  return ::shutdown(fd_of(socket), SHUT_WR) == 0;
}

void close_socket(Socket socket) {
  ::close(fd_of(socket));
}

}  // namespace tavik::platform
