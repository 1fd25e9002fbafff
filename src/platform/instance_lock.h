#pragma once
// One copy of the service per folder. A second copy would watch the same folders and
// handle every file twice, and two writers would tear the queue journal apart. The lock
// is one the system takes back when the process ends, however it ends, so a crash never
// leaves a folder locked.

#include <cstdint>
#include <string>

class TInstanceLock {
public:
    TInstanceLock() = default;
    ~TInstanceLock();
    TInstanceLock(const TInstanceLock&) = delete;
    TInstanceLock& operator=(const TInstanceLock&) = delete;

    // Takes the lock on FileName (created when missing). False when another process holds
    // it (HeldElsewhere set) or when the file cannot be opened (ErrorText says why).
    bool Acquire(const std::string& FileName, bool& HeldElsewhere, std::string& ErrorText);
    void Release();

private:
    std::intptr_t FHandle = -1;
};
