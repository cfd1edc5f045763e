#pragma once
// Broken-down calendar time of a Unix time, in the computer's own time zone and in UTC. The C
// library's reentrant forms differ by system; the rest of the program only sees these.
#include <ctime>

namespace tavik::platform {

std::tm local_calendar_time(std::time_t when);
std::tm utc_calendar_time(std::time_t when);

}  // namespace tavik::platform
