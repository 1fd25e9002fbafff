/*
 * Gives the Win32 handle of a std::thread's pthread, as an integer.
 */
#include "platform/thread_handle.h"

#include <pthread.h>
#include <windows.h>

std::uintptr_t NativeThreadHandle(std::thread& Thread) {
    return reinterpret_cast<std::uintptr_t>(pthread_gethandle(Thread.native_handle()));
}
