/*
 * Returns a thread's pthread_t as an integer.
 */
#include "platform/thread_handle.h"

#include <pthread.h>

std::uintptr_t NativeThreadHandle(std::thread& Thread) {
    return static_cast<std::uintptr_t>(Thread.native_handle());
}
