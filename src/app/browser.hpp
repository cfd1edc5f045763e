#pragma once
// Opening the front end in the user's default web browser.
#include <string>

namespace tavik {

// After delay_seconds, on a detached thread of its own, asks the desktop's URL
// opener to show url. Whether that works is not reported: the server runs
// either way.
void open_browser_later(std::string url, double delay_seconds);

}  // namespace tavik
