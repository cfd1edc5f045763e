#pragma once
// Wall-clock texts, Unix times and the one rounding rule every module uses.
#include <cstdint>
#include <string>

namespace tavik {

// Local time as 2026-03-01T09:05:00 (whole seconds, no zone).
std::string timestamp_text();

// Local time as 20260301-090500, for file names.
std::string file_stamp_text();

// Local time of day as 09:05:00, for the request log.
std::string time_of_day_text();

// Current time as an HTTP IMF-fixdate in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date_text();

std::int64_t unix_seconds();
std::int64_t unix_millis();

// Nearest integer, ties to the even neighbour (2.5 -> 2, 3.5 -> 4).
double round_half_even(double value);

}  // namespace tavik
