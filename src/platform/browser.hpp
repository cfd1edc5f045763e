#pragma once
// Opening a web address in the user's default web browser.
#include <string>

namespace tavik::platform {

// Asks the desktop to show url (an http address the program made itself, never outside
// input) in the default browser, and returns once the request is handed over. Blocks the
// calling thread for that long; whether a browser appears is not reported.
void open_in_browser(const std::string& url);

}  // namespace tavik::platform
