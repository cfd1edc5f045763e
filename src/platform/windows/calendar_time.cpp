#include "platform/calendar_time.hpp"

namespace tavik::platform {

// The C runtime reads the time zone from Windows' own settings (or TZ, where set).
std::tm local_calendar_time(std::time_t when) {
  std::tm tm{};
  localtime_s(&tm, &when);
  return tm;
}

std::tm utc_calendar_time(std::time_t when) {
  std::tm tm{};
  gmtime_s(&tm, &when);
  return tm;
}

}  // namespace tavik::platform
