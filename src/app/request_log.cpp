/*
 * Formats request log lines and hands them to the console as whole lines. reply_log_message builds
 * the escaped message for a reply, and log_request puts the time and client address in front of
 * the message it is given, without escaping it.
 */
#include "app/request_log.hpp"

#include "app/console.hpp"
#include "common/clock.hpp"

namespace tavik {

namespace {

// Expects 0 to 15; 10 gives 'a'.
char hex_digit(int v) {
  return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

}  // namespace

void log_request(std::string_view client_ip, std::string_view message) {
  std::string line;
  line.reserve(client_ip.size() + message.size() + 16);
  line += '[';
  line += time_of_day_text();
  line += "] ";
  line += client_ip;
  line += ' ';
  line += message;
  console_line(line);
}

std::string reply_log_message(std::string_view request_line, int status) {
  std::string message;
  message.reserve(request_line.size() + 12);
  message += '"';
  for (std::size_t i = 0; i < request_line.size(); ++i) {
    // Unsigned, because bytes from 0x80 up would be negative in a signed char and pass for control
    // characters.
    const auto u = static_cast<unsigned char>(request_line[i]);
    if (u < 0x20 || u == 0x7F) {
      // A line feed (0x0A) becomes the four characters \x0a.
      message += "\\x";
      message += hex_digit(u >> 4);
      message += hex_digit(u & 15);
      continue;
    }
    // C1 controls (U+0080-U+009F, two bytes in UTF-8) drive a terminal as
    // the C0 ones do; bidirectional and invisible format characters
    // (three bytes) can make a line read as something else.
    if (u == 0xC2 && i + 1 < request_line.size()) {
      const auto next = static_cast<unsigned char>(request_line[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        // Only the second byte is shown, as it equals the code point: C2 85 becomes \x85. The
        // extra increment skips it.
        message += "\\x";
        message += hex_digit(next >> 4);
        message += hex_digit(next & 15);
        ++i;
        continue;
      }
    }
    if (u == 0xE2 && i + 2 < request_line.size()) {
      const auto b1 = static_cast<unsigned char>(request_line[i + 1]);
      const auto b2 = static_cast<unsigned char>(request_line[i + 2]);
      const int code = 0x2000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
      // The masks above discard the top two bits, so E2 00 8E would also decode to 0x200E; testing
      // for continuation bytes keeps such malformed input out.
      const bool format = (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 && b1 >= 0x80 && b1 <= 0x81 &&
                          (code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                           (code >= 0x2066 && code <= 0x2069));
      if (format) {
        message += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) message += hex_digit((code >> shift) & 15);
        i += 2;
        continue;
      }
    }
    message += static_cast<char>(u);
  }
  message += "\" ";
  message += std::to_string(status);
  message += " -";
  return message;
}

}  // namespace tavik
