#include "platform/interrupt.hpp"

#include <pthread.h>
#include <signal.h>

#include "platform/posix/interrupt_wait.hpp"

namespace tavik::platform {

namespace {

std::atomic<bool>* interrupt_flag = nullptr;
sigset_t wait_mask;
bool installed = false;

extern "C" void on_interrupt(int) {
  if (interrupt_flag != nullptr) interrupt_flag->store(true);
}

}  // namespace

const sigset_t* interrupt_wait_mask() {
  return installed ? &wait_mask : nullptr;
}

void install_interrupt_handler(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  // From here on SIGINT is blocked in this thread and in every thread it starts; the serve
  // loop's wait unblocks it only while it waits, so an interrupt always lands there and ends the
  // loop at once.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &wait_mask);
  sigdelset(&wait_mask, SIGINT);
  installed = true;
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a client that goes away is reported by send, not by a signal
}

void interrupt_handled() {}

}  // namespace tavik::platform
