#include "common/clock.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/calendar_time.hpp"

namespace tavik {

namespace {

std::tm local_now() {
  return platform::local_calendar_time(std::time(nullptr));
}

}  // namespace

std::string timestamp_text() {
  const std::tm tm = local_now();
  // Room for six numbers of any int value, so that the compiler sees nothing can be cut off.
  char buf[80];
  // tm counts years from 1900 and months from 0, hence the additions. The text is local time
  // without a zone offset.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string file_stamp_text() {
  const std::tm tm = local_now();
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string time_of_day_text() {
  const std::tm tm = local_now();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string http_date_text() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = platform::utc_calendar_time(std::time(nullptr));
  char buf[80];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::int64_t unix_seconds() {
  using namespace std::chrono;
  // The cast drops the fraction: 1.999 s gives 1.
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t unix_millis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4, where std::round would give 3 and 4.
double round_half_even(double value) {
  // The default floating-point rounding mode is to-nearest-even.
  return std::nearbyint(value);
}

}  // namespace tavik
