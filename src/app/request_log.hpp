#pragma once
// The request log on the console: one line per reply, and one before it for
// the short text of a plain error page.
#include <string>
#include <string_view>

namespace tavik {

// "[HH:MM:SS] {client_ip} {message}" on standard output.
void log_request(std::string_view client_ip, std::string_view message);

// The log message of one reply: the request line in quotation marks (control
// bytes escaped so that a request cannot forge log lines), the status and a dash.
std::string reply_log_message(std::string_view request_line, int status);

}  // namespace tavik
