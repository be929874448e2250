/*
 * Runs a callable on a pthread with a chosen stack size, blocks until it ends and turns pthread
 * error codes into failed results.
 */
#include "platform/threads.h"

#include <pthread.h>

#include "base/text.h"

namespace platform {
namespace {

void* thread_main(void* data) {
  (*static_cast<std::function<void()>*>(data))();
  return nullptr;
}

}  // namespace

base::Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return base::fail(base::os_error_text(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  // The thread gets the address of this call's own body, which the join below keeps alive until it
  // finishes.
  if (error == 0) error = pthread_create(&thread, &attributes, thread_main, &body);
  pthread_attr_destroy(&attributes);
  if (error != 0) return base::fail(base::os_error_text(error));
  pthread_join(thread, nullptr);
  return base::ok();
}

}  // namespace platform
