#pragma once
#include <cstdint>
#include <thread>

// The operating system's own handle of a running std::thread, as a number.
std::uintptr_t NativeThreadHandle(std::thread& Thread);
