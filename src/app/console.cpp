#include "app/console.hpp"

#include <string>

#include "platform/console.hpp"

namespace tavik {

namespace {

void write_whole(platform::StandardStream stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line.push_back('\n');
  platform::write_standard_stream(stream, line);
}

}  // namespace

void console_line(std::string_view text) {
  write_whole(platform::StandardStream::output, text);
}

void error_line(std::string_view text) {
  write_whole(platform::StandardStream::error, text);
}

}  // namespace tavik
