#include "platform/console.hpp"

#include <unistd.h>

#include <cerrno>

namespace tavik::platform {

void write_standard_stream(StandardStream stream, std::string_view utf8) {
  const int fd = stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
  std::size_t done = 0;
  while (done < utf8.size()) {
    const ssize_t n = ::write(fd, utf8.data() + done, utf8.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tavik::platform
