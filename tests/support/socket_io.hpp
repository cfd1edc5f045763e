#pragma once
// Raw client sockets for tests that drive a connection byte by byte: held
// open as long as a test wants, written in pieces, read until the peer closes.
#include <string>
#include <string_view>

namespace tavik::testing {

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);

// Sends every byte; false as soon as the peer stops taking them (it may have
// answered and closed), which callers that expect that may ignore.
bool send_all(int fd, std::string_view bytes);

// Everything the peer sends until it closes (or resets), or until the time
// runs out; `closed` says whether the peer ended the stream.
std::string read_until_close(int fd, double timeout_seconds, bool* closed = nullptr);

}  // namespace tavik::testing
