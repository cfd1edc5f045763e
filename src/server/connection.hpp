#pragma once
// One accepted socket: reads the request head and body with time-outs, writes
// one reply, and closes without destroying that reply.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/pooled_buffer.hpp"
#include "platform/open_file.hpp"
#include "platform/socket.hpp"
#include "server/request_head.hpp"

namespace tavik {

struct ConnectionLimits {
  // The whole request head must arrive within this time; a client that stays
  // silent longer is dropped without a reply.
  double head_seconds = 20.0;
  // Longest pause while a request body arrives.
  double body_idle_seconds = 20.0;
  // The whole body must arrive within body_base_seconds plus the time it
  // takes at body_min_bytes_per_second: a client that sends one byte just
  // before every pause runs out would otherwise hold its thread for ever.
  double body_base_seconds = 20.0;
  double body_min_bytes_per_second = 64.0 * 1024.0;
  // Longest pause while a reply is being written to a client that does not read.
  double write_idle_seconds = 20.0;
  // Draining what the client still sends after a reply that left its body
  // unread: at most this long in all, this long between two reads, this much.
  double linger_seconds = 10.0;
  double linger_idle_seconds = 2.0;
  std::size_t linger_bytes = 64u * 1024u * 1024u;
};

class Connection {
 public:
  // Takes over an accepted socket (on Linux any connected stream socket: the
  // tests pass one end of a socket pair).
  Connection(platform::Socket socket, std::string client_ip, int client_port,
             ConnectionLimits limits = {});
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& client_ip() const { return client_ip_; }
  int client_port() const { return client_port_; }

  // Reads until the head is complete, refused, or the client closes or stays
  // silent (both reported as no_request). Bytes after the head stay buffered
  // as the beginning of the body.
  HeadResult read_head();

  // Up to n body bytes: fewer only when the client closes first. Throws an
  // InputFailure when the client pauses longer than body_idle_seconds or the
  // body takes longer than its deadline (see ConnectionLimits).
  std::string read_body(std::size_t n);
  // The same into a buffer with room for n bytes, which it sizes to what came;
  // progress, if any, sees what has come so far before each further read.
  void read_body_into(PooledBuffer& out, std::size_t n,
                      const std::function<void(std::string_view)>& progress = {});

  // Writes head and body as one reply, then file_size bytes from the start of
  // file (if any) straight from the file. Throws an InternalFailure when
  // the client has gone away or stops reading, or the file ends early.
  void write_reply(std::string_view head, std::string_view body,
                   const platform::OpenFile* file = nullptr, std::size_t file_size = 0);

  // Body bytes that arrived together with the head and are not yet read.
  std::size_t buffered_bytes() const { return buffer_.size(); }

  // True when the client has sent bytes that are still waiting in the socket.
  bool has_unread_input();

  // Closes the socket. With linger, the sending side is shut first and what the
  // client still sends is read and dropped (within the linger bounds), so that
  // the kernel does not answer unread data with a reset that would destroy the
  // reply before the client has read it.
  void close(bool linger);

 private:
  // The body's receive loop; room(have, want) gives space for up to want more
  // bytes after the have already received. Returns the bytes received.
  std::size_t receive_body(std::size_t n,
                           const std::function<char*(std::size_t have, std::size_t want)>& room);

  // Waits until the socket takes more bytes; throws on time-out.
  void wait_writable();
  void send_file(const platform::OpenFile& file, std::size_t size);
  // The bytes one non-blocking send took, or nullopt when it took none (after waiting for room
  // where the socket had none). Throws an InternalFailure when the client has gone away.
  std::optional<std::size_t> bytes_taken(const platform::SendResult& sent);
  // One recv into buffer_; returns bytes read, 0 at end of stream, -1 when
  // nothing is available yet, throws nothing.
  long receive_some(std::size_t max_bytes);

  platform::Socket socket_;
  std::string client_ip_;
  int client_port_;
  ConnectionLimits limits_;
  std::string buffer_;  // received but not yet consumed
  bool peer_closed_ = false;
};

}  // namespace tavik
