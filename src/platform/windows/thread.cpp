#include "platform/thread.hpp"

#include <process.h>
#include <windows.h>

#include <cerrno>
#include <new>

#include "platform/system_error.hpp"

namespace tavik::platform {

namespace {

struct Start {
  void (*run)(void*);
  void* argument;
};

unsigned __stdcall run_start(void* block) {
  const Start copy = *static_cast<Start*>(block);
  delete static_cast<Start*>(block);
  copy.run(copy.argument);
  return 0;
}

}  // namespace

std::string start_detached_thread(std::size_t stack_bytes, void (*run)(void*), void* argument) {
  Start* start = new (std::nothrow) Start{run, argument};
  if (start == nullptr) return error_text(ERROR_NOT_ENOUGH_MEMORY);
  // _beginthreadex rather than CreateThread: the C runtime sets the thread up for itself. The
  // size is the stack's reservation; pages are committed as the thread touches them.
  const std::uintptr_t handle =
      ::_beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_start, start,
                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (handle != 0) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));  // detached: nobody waits for it
    return {};
  }
  const DWORD error = ::GetLastError();
  delete start;
  return error_text(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
}

}  // namespace tavik::platform
