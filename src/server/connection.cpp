#include "server/connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/failure.hpp"
#include "common/system_error.hpp"

namespace tavik {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeadChunk = 16 * 1024;
constexpr std::size_t kBodyChunk = 256 * 1024;

int millis_until(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1'000'000'000));
}

int millis_of(double seconds) {
  return static_cast<int>(seconds * 1000.0);
}

Clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Connection::Connection(int fd, std::string client_ip, int client_port, ConnectionLimits limits)
    : fd_(fd), client_ip_(std::move(client_ip)), client_port_(client_port), limits_(limits) {}

Connection::~Connection() {
  close(false);
}

bool Connection::wait_readable(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  const int rc = ::poll(&p, 1, timeout_ms);
  if (rc < 0) return errno == EINTR;  // the caller's deadline still holds
  return rc > 0;
}

long Connection::receive_some(std::size_t max_bytes) {
  const std::size_t old = buffer_.size();
  buffer_.resize(old + max_bytes);
  const ssize_t n = ::recv(fd_, buffer_.data() + old, max_bytes, MSG_DONTWAIT);
  if (n < 0) {
    buffer_.resize(old);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return -1;
    peer_closed_ = true;  // a reset ends the request like a close
    return 0;
  }
  buffer_.resize(old + static_cast<std::size_t>(n));
  if (n == 0) peer_closed_ = true;
  return static_cast<long>(n);
}

HeadResult Connection::read_head() {
  const auto deadline = after(limits_.head_seconds);
  constexpr std::size_t kLongestLine = std::max(MAX_REQUEST_LINE_BYTES, MAX_HEADER_LINE_BYTES) + 1;
  std::size_t line_start = 0;  // just after the last line feed seen
  for (;;) {
    const long n = receive_some(kHeadChunk);
    if (n < 0) {
      const int wait = millis_until(deadline);
      if (wait == 0 || !wait_readable(wait)) return no_request_result();
      continue;
    }
    // The parser runs only when a line has ended (or must have ended by now),
    // so a client that trickles bytes costs one parse per line, not per byte.
    bool parse = n == 0;
    const std::size_t fresh = buffer_.size() - static_cast<std::size_t>(n);
    if (const auto lf = std::string_view(buffer_).rfind('\n');
        lf != std::string_view::npos && lf >= fresh) {
      line_start = lf + 1;
      parse = true;
    }
    if (buffer_.size() - line_start > kLongestLine) parse = true;
    if (!parse) continue;
    HeadResult result = parse_request_head(buffer_, n == 0);
    if (result.state == HeadState::incomplete) {
      if (n == 0) return no_request_result();
      continue;
    }
    if (result.state == HeadState::complete) buffer_.erase(0, result.consumed);
    return result;
  }
}

std::string Connection::read_body(std::size_t n) {
  std::string out;
  // Reserved at once, grown as bytes come: n is within the route's limit,
  // pages not yet written cost no memory, and growing by doubling would copy
  // a 20 MiB upload several times over.
  out.reserve(n);
  const std::size_t got = receive_body(n, [&out](std::size_t have, std::size_t want) {
    out.resize(have + want);
    return out.data() + have;
  });
  out.resize(got);
  return out;
}

void Connection::read_body_into(PooledBuffer& out, std::size_t n,
                                const std::function<void(std::string_view)>& progress) {
  out.set_size(0);
  out.set_size(receive_body(n, [&](std::size_t have, std::size_t) {
    if (progress) progress(std::string_view(out.data(), have));
    return out.data() + have;
  }));
}

std::size_t Connection::receive_body(
    std::size_t n, const std::function<char*(std::size_t have, std::size_t want)>& room) {
  // The message names what the client did: fell silent for the whole pause
  // allowed, or kept sending too little for the body's size. Both clocks start
  // at the same instant, so a client silent from the start is always "stopped".
  const auto started = Clock::now();
  const auto deadline =
      started +
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
          limits_.body_base_seconds + static_cast<double>(n) / limits_.body_min_bytes_per_second));
  const auto idle = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(limits_.body_idle_seconds));
  auto last_byte = started;
  const std::size_t buffered = std::min(n, buffer_.size());
  std::memcpy(room(0, buffered), buffer_.data(), buffered);
  buffer_.erase(0, buffered);
  std::size_t have = buffered;
  while (have < n && !peer_closed_) {
    const std::size_t want = std::min(n - have, kBodyChunk);
    const ssize_t got = ::recv(fd_, room(have, want), want, MSG_DONTWAIT);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
      last_byte = Clock::now();
      continue;
    }
    if (got == 0) {
      peer_closed_ = true;
      break;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      const auto now = Clock::now();
      const auto idle_deadline = last_byte + idle;
      if (now >= idle_deadline) throw InputFailure("读取请求内容超时：客户端停止发送数据");
      if (now >= deadline) throw InputFailure("读取请求内容超时：客户端发送数据过慢");
      // Rounded up, so that a wait never ends just short of a deadline.
      const auto left = std::min(deadline, idle_deadline) - now;
      wait_readable(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
      continue;
    }
    peer_closed_ = true;  // reset: what arrived so far is the body
    break;
  }
  return have;
}

void Connection::wait_writable() {
  pollfd p{fd_, POLLOUT, 0};
  const int rc = ::poll(&p, 1, millis_of(limits_.write_idle_seconds));
  if (rc == 0) throw InternalFailure("写入回复超时：客户端长时间不接收数据");
}

void Connection::write_reply(std::string_view head, std::string_view body,
                             const platform::OpenFile* file, std::size_t file_size) {
  // With a file to follow, the kernel holds the head back (MSG_MORE) so that it
  // leaves in one segment with the file's first bytes.
  const int more = file != nullptr && file_size > 0 ? MSG_MORE : 0;
  std::size_t done = 0;
  const std::size_t total = head.size() + body.size();
  while (done < total) {
    iovec parts[2];
    int count = 0;
    if (done < head.size()) {
      parts[count++] = {const_cast<char*>(head.data() + done), head.size() - done};
      if (!body.empty()) parts[count++] = {const_cast<char*>(body.data()), body.size()};
    } else {
      const std::size_t offset = done - head.size();
      parts[count++] = {const_cast<char*>(body.data() + offset), body.size() - offset};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | MSG_DONTWAIT | more);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_writable();
      continue;
    }
    throw InternalFailure("写入回复失败：" + errno_text(errno));
  }
  if (file != nullptr && file_size > 0) send_file(*file, file_size);
}

void Connection::send_file(const platform::OpenFile& file, std::size_t size) {
  const int file_fd = static_cast<int>(file.native());
  // sendfile has no MSG_DONTWAIT: the socket itself is made non-blocking, so
  // that the wait for a client that does not read is bounded like every other
  // write. Every read of the connection already works that way.
  if (const int flags = ::fcntl(fd_, F_GETFL); flags >= 0 && !(flags & O_NONBLOCK)) {
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
  }
  off_t offset = 0;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::sendfile(fd_, file_fd, &offset, size - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) throw InternalFailure("写入回复失败：文件在发送过程中变短了");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_writable();
      continue;
    }
    throw InternalFailure("写入回复失败：" + errno_text(errno));
  }
}

bool Connection::has_unread_input() {
  if (peer_closed_ || fd_ < 0) return false;
  char probe;
  const ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0;
}

void Connection::close(bool linger) {
  if (fd_ < 0) return;
  if (linger && !peer_closed_ && ::shutdown(fd_, SHUT_WR) == 0) {
    const auto deadline = after(limits_.linger_seconds);
    std::size_t drained = 0;
    char scratch[16 * 1024];
    while (drained < limits_.linger_bytes) {
      const ssize_t n = ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT);
      if (n > 0) {
        drained += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) break;
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
      const int wait = std::min(millis_until(deadline), millis_of(limits_.linger_idle_seconds));
      if (wait == 0 || !wait_readable(wait)) break;
    }
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace tavik
