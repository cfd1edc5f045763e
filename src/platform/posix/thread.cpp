#include "platform/thread.hpp"

#include <pthread.h>

#include <cerrno>
#include <new>
#include <system_error>

namespace tavik::platform {

namespace {

struct Start {
  void (*run)(void*);
  void* argument;
};

}  // namespace

std::string start_detached_thread(std::size_t stack_bytes, void (*run)(void*), void* argument) {
  // pthread_create takes a function of its own shape; run and argument fit into the one pointer
  // it passes only when run already has that shape, so they travel in a small block.
  Start* start = new (std::nothrow) Start{run, argument};
  if (start == nullptr) return std::system_category().message(ENOMEM);
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attributes,
      [](void* block) -> void* {
        const Start copy = *static_cast<Start*>(block);
        delete static_cast<Start*>(block);
        copy.run(copy.argument);
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attributes);
  if (rc == 0) return {};
  delete start;
  return std::system_category().message(rc);
}

}  // namespace tavik::platform
