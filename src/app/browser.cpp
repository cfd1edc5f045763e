#include "app/browser.hpp"

#include <chrono>
#include <thread>

#include "platform/browser.hpp"

namespace tavik {

void open_browser_later(std::string url, double delay_seconds) {
  std::thread([url = std::move(url), delay_seconds] {
    std::this_thread::sleep_for(std::chrono::duration<double>(delay_seconds));
    platform::open_in_browser(url);
  }).detach();
}

}  // namespace tavik
