#include "app/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tavik {

namespace {

void write_whole(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed console must not take the server down
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void console_line(std::string_view text) {
  write_whole(STDOUT_FILENO, text);
}

void error_line(std::string_view text) {
  write_whole(STDERR_FILENO, text);
}

}  // namespace tavik
