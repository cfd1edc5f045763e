#pragma once
// The parts every reply shares: status line, Server and Date, the request log
// and the plain HTML error page of the HTTP layer.
#include <string>
#include <string_view>

namespace tavik {

class Connection;

// "TavikLANControl/{APP_VERSION}" and the HTTP layer's own product token.
std::string server_header_value();

// Standard reason phrase of a status code ("" for codes without one).
std::string_view reason_phrase(int status);

// "HTTP/1.0 {status} {reason}", Server and Date, each line with CR LF.
std::string reply_head_start(int status);

// "[HH:MM:SS] {client_ip} {message}" on standard output.
void log_request(std::string_view client_ip, std::string_view message);

// The log message of one reply: the request line in quotation marks (control
// bytes escaped so that a request cannot forge log lines), the status and a dash.
std::string reply_log_message(std::string_view request_line, int status);

// HTML document naming the status, its reason and the explanation.
std::string error_page_body(int status, std::string_view explanation);

// Writes the plain error page with its two log lines. Throws when the write fails.
void send_error_page(Connection& connection, std::string_view request_line, int status,
                     std::string_view explanation);

}  // namespace tavik
