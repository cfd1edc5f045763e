#include "platform/calendar_time.hpp"

namespace tavik::platform {

std::tm local_calendar_time(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}

std::tm utc_calendar_time(std::time_t when) {
  std::tm tm{};
  gmtime_r(&when, &tm);
  return tm;
}

}  // namespace tavik::platform
