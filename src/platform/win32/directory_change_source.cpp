// The directory change source on Windows: the system's own directory change reads on a
// completion port, called with exactly the arguments the notification thread relies on.
#include "platform/directory_change_source.h"

#include <windows.h>

namespace {

static_assert(sizeof(OVERLAPPED) <= sizeof(TChangeReadRecord::Storage), "a read record holds an OVERLAPPED");

bool ValidHandle(HANDLE Handle) { return Handle != nullptr && Handle != INVALID_HANDLE_VALUE; }

class TWin32ChangePort : public TChangePort {
public:
    explicit TWin32ChangePort(HANDLE Port) : FPort(Port) {}
    ~TWin32ChangePort() override {
        if (ValidHandle(FPort)) CloseHandle(FPort);
    }
    TChangePacket Wait() override {
        TChangePacket packet;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        BOOL ok = GetQueuedCompletionStatus(FPort, &bytes, &key, &overlapped, INFINITE);
        // A failed call with no OVERLAPPED dequeued nothing; one with an OVERLAPPED
        // dequeued the completion of a failed read.
        packet.Dequeued = ok || overlapped != nullptr;
        packet.Succeeded = ok != FALSE;
        packet.Key = packet.Dequeued ? static_cast<std::uintptr_t>(key) : 0;
        packet.Bytes = packet.Dequeued ? bytes : 0;
        return packet;
    }
    void PostWakeUp() override {
        if (ValidHandle(FPort)) PostQueuedCompletionStatus(FPort, 0, 0, nullptr);
    }

private:
    HANDLE FPort;
};

class TWin32ChangeDirectory : public TChangeDirectory {
public:
    explicit TWin32ChangeDirectory(HANDLE Handle) : FHandle(Handle) {}
    ~TWin32ChangeDirectory() override {
        // Closing the handle ends the pending read; its completion reaches the port.
        if (ValidHandle(FHandle)) CloseHandle(FHandle);
    }
    bool ReadChanges(void* Buffer, std::uint32_t Length, bool WatchSubtree, std::uint32_t NotifyMask,
                     std::uint32_t* BytesReturned, TChangeReadRecord* Record) override {
        static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "DWORD is 32 bits");
        return ReadDirectoryChangesW(FHandle, Buffer, Length, WatchSubtree ? TRUE : FALSE, NotifyMask,
                                     reinterpret_cast<DWORD*>(BytesReturned),
                                     reinterpret_cast<LPOVERLAPPED>(Record->Storage), nullptr) != FALSE;
    }

protected:
    std::shared_ptr<TChangePort> BindNewPort(std::uintptr_t Key) override {
        HANDLE port = CreateIoCompletionPort(FHandle, nullptr, static_cast<ULONG_PTR>(Key), 0);
        return std::make_shared<TWin32ChangePort>(port);
    }

private:
    HANDLE FHandle;
};

}  // namespace

TDirectoryOpenStatus OpenChangeDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory) {
    Directory.reset();
    HANDLE handle = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? TDirectoryOpenStatus::dosMissing
                                                                                 : TDirectoryOpenStatus::dosFailed;
    }
    Directory = std::make_unique<TWin32ChangeDirectory>(handle);
    return TDirectoryOpenStatus::dosOpened;
}

std::shared_ptr<TChangePort> CreateChangePort(TChangeDirectory* Directory, std::uintptr_t Key) {
    if (Directory == nullptr) {
        // A port bound to no file: it receives nothing but wake-ups.
        return std::make_shared<TWin32ChangePort>(
            CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, static_cast<ULONG_PTR>(Key), 0));
    }
    return Directory->BindNewPort(Key);
}

std::string DefaultWatchedDirectory() { return "C:\\"; }
