#include "platform/interrupt.hpp"

#include <windows.h>

namespace tavik::platform {

namespace {

std::atomic<bool>* interrupt_flag = nullptr;
// Set (manual reset) once the program has stopped; a closing console waits for it.
HANDLE stopped_event = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (interrupt_flag != nullptr) interrupt_flag->store(true);
      return TRUE;  // handled: the process goes on and stops by itself
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The system ends the process as soon as this returns (and after some five seconds in any
      // case): the main thread first gets to leave its serve loop, write the stop line and close
      // the listening socket.
      if (interrupt_flag != nullptr) interrupt_flag->store(true);
      if (stopped_event != nullptr) ::WaitForSingleObject(stopped_event, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_interrupt_handler(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  stopped_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void interrupt_handled() {
  if (stopped_event != nullptr) ::SetEvent(stopped_event);
}

}  // namespace tavik::platform
