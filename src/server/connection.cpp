#include "server/connection.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include "common/failure.hpp"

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

Connection::Connection(platform::Socket socket, std::string client_ip, int client_port,
                       ConnectionLimits limits)
    : socket_(socket),
      client_ip_(std::move(client_ip)),
      client_port_(client_port),
      limits_(limits) {
  platform::prepare_connection_socket(socket_);
}

Connection::~Connection() {
  close(false);
}

long Connection::receive_some(std::size_t max_bytes) {
  const std::size_t old = buffer_.size();
  buffer_.resize(old + max_bytes);
  const long n = platform::receive_now(socket_, buffer_.data() + old, max_bytes);
  if (n < 0) {
    buffer_.resize(old);
    return -1;
  }
  buffer_.resize(old + static_cast<std::size_t>(n));
  if (n == 0) peer_closed_ = true;  // a reset ends the request like a close
  return n;
}

HeadResult Connection::read_head() {
  const auto deadline = after(limits_.head_seconds);
  constexpr std::size_t kLongestLine = std::max(MAX_REQUEST_LINE_BYTES, MAX_HEADER_LINE_BYTES) + 1;
  std::size_t line_start = 0;  // just after the last line feed seen
  for (;;) {
    const long n = receive_some(kHeadChunk);
    if (n < 0) {
      const int wait = millis_until(deadline);
      if (wait == 0 || !platform::wait_readable(socket_, wait)) return no_request_result();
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
    const long got = platform::receive_now(socket_, room(have, want), want);
    if (got > 0) {
      have += static_cast<std::size_t>(got);
      last_byte = Clock::now();
      continue;
    }
    if (got == 0) {
      peer_closed_ = true;  // closed, or reset: what arrived so far is the body
      break;
    }
    // Nothing yet.
    const auto now = Clock::now();
    const auto idle_deadline = last_byte + idle;
    if (now >= idle_deadline) throw InputFailure("读取请求内容超时：客户端停止发送数据");
    if (now >= deadline) throw InputFailure("读取请求内容超时：客户端发送数据过慢");
    // Rounded up, so that a wait never ends just short of a deadline.
    const auto left = std::min(deadline, idle_deadline) - now;
    platform::wait_readable(
        socket_, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
  }
  return have;
}

void Connection::wait_writable() {
  if (!platform::wait_writable(socket_, millis_of(limits_.write_idle_seconds)))
    throw InternalFailure("写入回复超时：客户端长时间不接收数据");
}

void Connection::write_reply(std::string_view head, std::string_view body,
                             const platform::OpenFile* file, std::size_t file_size) {
  // With a file to follow, the system may hold the head back so that it
  // leaves in one segment with the file's first bytes.
  const bool more = file != nullptr && file_size > 0;
  std::size_t done = 0;
  const std::size_t total = head.size() + body.size();
  while (done < total) {
    const platform::SendResult sent =
        done < head.size() ? platform::send_now(socket_, head.substr(done), body, more)
                           : platform::send_now(socket_, body.substr(done - head.size()), {}, more);
    if (const auto n = bytes_taken(sent)) done += *n;
  }
  if (file != nullptr && file_size > 0) send_file(*file, file_size);
}

void Connection::send_file(const platform::OpenFile& file, std::size_t size) {
  std::uint64_t offset = 0;
  std::size_t done = 0;
  while (done < size) {
    const platform::SendResult sent = platform::send_file_now(socket_, file, offset, size - done);
    if (const auto n = bytes_taken(sent)) {
      if (*n == 0) throw InternalFailure("写入回复失败：文件在发送过程中变短了");
      done += *n;
    }
  }
}

std::optional<std::size_t> Connection::bytes_taken(const platform::SendResult& sent) {
  switch (sent.status) {
    case platform::SendResult::Status::sent:
      return sent.bytes;
    case platform::SendResult::Status::again:
      break;
    case platform::SendResult::Status::not_yet:
      wait_writable();
      break;
    case platform::SendResult::Status::failed:
      throw InternalFailure("写入回复失败：" + sent.error);
  }
  return std::nullopt;
}

bool Connection::has_unread_input() {
  if (peer_closed_ || socket_ == platform::kNoSocket) return false;
  return platform::has_unread_input(socket_);
}

void Connection::close(bool linger) {
  if (socket_ == platform::kNoSocket) return;
  if (linger && !peer_closed_ && platform::shutdown_sending(socket_)) {
    const auto deadline = after(limits_.linger_seconds);
    std::size_t drained = 0;
    char scratch[16 * 1024];
    while (drained < limits_.linger_bytes) {
      const long n = platform::receive_now(socket_, scratch, sizeof scratch);
      if (n > 0) {
        drained += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) break;  // closed or failed
      const int wait = std::min(millis_until(deadline), millis_of(limits_.linger_idle_seconds));
      if (wait == 0 || !platform::wait_readable(socket_, wait)) break;
    }
  }
  platform::close_socket(socket_);
  socket_ = platform::kNoSocket;
}

}  // namespace tavik
