// The directory change source on Windows. The system's directory change reads are kept
// armed at all times, each on a 64 KB buffer, and completed on one completion port that a
// single reader thread serves for the whole service; the reader re-arms a read the moment
// it completes and moves its records into the directory's own queue. The notification
// thread then takes its 4096-byte buffers from that queue at its own pace, so a burst no
// longer overflows the system's buffer while the thread waits out its second.
#include "platform/directory_change_source.h"

#include <windows.h>

#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/service_system_message.h"

namespace {

static_assert(sizeof(DWORD) == sizeof(std::uint32_t), "DWORD is 32 bits");

// The system buffer of a directory is sized by its first read; 64 KB is the most a read
// may ask for (and the most a network share accepts).
constexpr DWORD SystemReadSize = 64 * 1024;
// Reads kept outstanding on one directory. With two, the system always has one to fill
// while the reader handles the other; under Wine 8 that loses fewer changes in a burst
// than one read re-armed at once (README, Performance).
constexpr int ReadsOutstanding = 2;

std::string FailureText(DWORD Error) {
    switch (Error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return "it does not exist";
        case ERROR_ACCESS_DENIED:
            return "access is denied";
        case ERROR_DIRECTORY:
            return "it is not a folder";
        default:
            return ServiceSystemMessage(Error);
    }
}

class TWin32ChangeDirectory;

// The reads of one open directory. It outlives the directory until every read it armed
// has completed, since the system writes into its buffers until then.
struct TReadState {
    std::mutex Lock;  // guards everything below; taken before the directory's own lock
    TWin32ChangeDirectory* Owner = nullptr;  // none once the directory is closed
    HANDLE Handle = INVALID_HANDLE_VALUE;
    bool Subtree = false;
    DWORD Mask = 0;
    struct TSlot {
        OVERLAPPED Overlapped{};
        std::unique_ptr<DWORD[]> Buffer{new DWORD[SystemReadSize / sizeof(DWORD)]};
        bool Pending = false;
    } Slots[ReadsOutstanding];
    int Pending = 0;
    std::shared_ptr<TReadState> Self;  // held while any read is pending
    // The old-name record that ended a read; its new-name record opens the next one.
    bool HoldsOldName = false;
    std::u16string OldName;
};

// The completion port and the reader thread shared by every directory. Made on first use
// and kept for the life of the process: reads cancelled at a close still complete on it
// after their directory has gone, and only then may their buffers go.
class TReadHub {
public:
    static TReadHub& Instance();
    bool Bind(HANDLE Directory, TReadState* State) {
        return CreateIoCompletionPort(Directory, FPort, reinterpret_cast<ULONG_PTR>(State), 0) != nullptr;
    }
    // Returns once the reader has handled every completion queued before the call.
    void Barrier() {
        std::promise<void> passed;
        std::future<void> reached = passed.get_future();
        if (PostQueuedCompletionStatus(FPort, 0, reinterpret_cast<ULONG_PTR>(&passed), nullptr)) reached.wait();
    }

private:
    TReadHub() : FPort(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0)) {
        FReader = std::thread([this] { ReaderMain(); });
    }
    void ReaderMain();

    HANDLE FPort;
    std::thread FReader;
};

// Arms the read of one slot. State->Lock held.
bool ArmSlot(TReadState& State, TReadState::TSlot& Slot, DWORD& Error) {
    std::memset(&Slot.Overlapped, 0, sizeof Slot.Overlapped);
    if (!ReadDirectoryChangesW(State.Handle, Slot.Buffer.get(), SystemReadSize, State.Subtree ? TRUE : FALSE,
                               State.Mask, nullptr, &Slot.Overlapped, nullptr)) {
        Error = GetLastError();
        return false;
    }
    Slot.Pending = true;
    ++State.Pending;
    return true;
}

class TWin32ChangeDirectory : public TChangeDirectory {
public:
    TWin32ChangeDirectory(HANDLE Handle, const TFolderIdentity& Identity)
        : TChangeDirectory(Identity), FState(std::make_shared<TReadState>()) {
        FState->Handle = Handle;
        FState->Owner = this;
    }

    ~TWin32ChangeDirectory() override {
        {
            std::lock_guard<std::mutex> lock(FState->Lock);
            FState->Owner = nullptr;
            // Ends the pending reads; their completions reach the reader, which lets the
            // state go with the last of them.
            CancelIoEx(FState->Handle, nullptr);
            CloseHandle(FState->Handle);
            FState->Handle = INVALID_HANDLE_VALUE;
        }
        EndPendingRead();
    }

    // The reader's part; State->Lock held.
    void Completed(TReadState& State, TReadState::TSlot& Slot, bool Succeeded, DWORD Bytes, DWORD Error) {
        DWORD rearmError = 0;
        if (!Succeeded && Error != ERROR_NOTIFY_ENUM_DIR) {
            // The folder went, or can no longer be read: the reads end, and the thread's
            // check of the folder takes it from there.
            MarkGone(FailureText(Error));
            return;
        }
        // A read that could not hold what happened (reported with no bytes, or as
        // ERROR_NOTIFY_ENUM_DIR) is a loss the system knows of.
        if (!Succeeded || Bytes == 0) {
            QueueLoss(TChangeLoss::clOverflow);
            if (!ArmSlot(State, Slot, rearmError)) MarkGone(FailureText(rearmError));
            return;
        }
        if (ReadsOutstanding == 1) {
            // No other read collects meanwhile: the records are copied and the read armed
            // again before they are handled.
            FCopy.assign(reinterpret_cast<unsigned char*>(Slot.Buffer.get()),
                         reinterpret_cast<unsigned char*>(Slot.Buffer.get()) + Bytes);
            bool armed = ArmSlot(State, Slot, rearmError);
            Queue(State, FCopy.data(), FCopy.size());
            if (!armed) MarkGone(FailureText(rearmError));
            return;
        }
        Queue(State, reinterpret_cast<const unsigned char*>(Slot.Buffer.get()), Bytes);
        if (!ArmSlot(State, Slot, rearmError)) MarkGone(FailureText(rearmError));
    }

    void TakeInNow() override { TReadHub::Instance().Barrier(); }

    bool DeletePending() override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FILE_STANDARD_INFO info{};
        return GetFileInformationByHandleEx(FState->Handle, FileStandardInfo, &info, sizeof info) && info.DeletePending;
    }

protected:
    bool StartWatching(bool WatchSubtree, std::uint32_t NotifyMask) override {
        std::lock_guard<std::mutex> lock(FState->Lock);
        FState->Subtree = WatchSubtree;
        FState->Mask = NotifyMask;
        if (!TReadHub::Instance().Bind(FState->Handle, FState.get())) {
            SetFailure(FailureText(GetLastError()));
            return false;
        }
        for (TReadState::TSlot& slot : FState->Slots) {
            DWORD error = 0;
            if (!ArmSlot(*FState, slot, error)) {
                if (FState->Pending == 0) {
                    SetFailure(FailureText(error));
                    return false;
                }
                break;
            }
        }
        FState->Self = FState;
        return true;
    }

private:
    // Moves the records of one completed read into the queue, a rename's two halves
    // together even when a read ended between them.
    void Queue(TReadState& State, const unsigned char* Records, std::size_t Size) {
        std::size_t offset = 0;
        while (Size - offset >= 12) {
            DWORD next;
            DWORD action;
            DWORD nameBytes;
            std::memcpy(&next, Records + offset, 4);
            std::memcpy(&action, Records + offset + 4, 4);
            std::memcpy(&nameBytes, Records + offset + 8, 4);
            if (nameBytes > Size - offset - 12) break;
            std::u16string name(nameBytes / 2, u'\0');
            if (!name.empty()) std::memcpy(name.data(), Records + offset + 12, name.size() * sizeof(char16_t));
            if (action == ChangeActionRenamedNewName && State.HoldsOldName) {
                State.HoldsOldName = false;
                QueueRename(std::move(State.OldName), std::move(name));
            } else {
                if (State.HoldsOldName) {
                    State.HoldsOldName = false;
                    QueueRecord(ChangeActionRenamedOldName, std::move(State.OldName));
                }
                if (action == ChangeActionRenamedOldName) {
                    State.HoldsOldName = true;
                    State.OldName = std::move(name);
                } else {
                    QueueRecord(action, std::move(name));
                }
            }
            if (next == 0) break;
            offset += next;
            if (offset >= Size) break;
        }
    }

    std::shared_ptr<TReadState> FState;
    std::vector<unsigned char> FCopy;  // the reader's copy of a read, with one read outstanding
};

TReadHub& TReadHub::Instance() {
    static TReadHub* hub = new TReadHub();
    return *hub;
}

void TReadHub::ReaderMain() {
    for (;;) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        BOOL ok = GetQueuedCompletionStatus(FPort, &bytes, &key, &overlapped, INFINITE);
        DWORD error = ok ? 0 : GetLastError();
        if (overlapped == nullptr) {
            // A barrier: everything queued before it has been handled.
            if (ok && key != 0) reinterpret_cast<std::promise<void>*>(key)->set_value();
            continue;
        }
        auto* state = reinterpret_cast<TReadState*>(key);
        std::shared_ptr<TReadState> release;
        {
            std::lock_guard<std::mutex> lock(state->Lock);
            TReadState::TSlot* slot = nullptr;
            for (TReadState::TSlot& s : state->Slots) {
                if (&s.Overlapped == overlapped) slot = &s;
            }
            if (slot == nullptr) continue;
            slot->Pending = false;
            --state->Pending;
            if (state->Owner != nullptr) state->Owner->Completed(*state, *slot, ok != FALSE, bytes, error);
            if (state->Pending == 0) release = std::move(state->Self);
        }
    }
}

}  // namespace

bool FolderIdentityOf(const std::string& Path, TFolderIdentity& Identity, std::string& Reason) {
    HANDLE handle = CreateFileA(Path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        Reason = FailureText(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(handle, &info) != FALSE;
    DWORD error = GetLastError();
    CloseHandle(handle);
    if (!known) {
        Reason = FailureText(error);
        return false;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Reason = "it is not a folder";
        return false;
    }
    Identity = TFolderIdentity{info.dwVolumeSerialNumber,
                               (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return true;
}

TDirectoryOpenStatus OpenChangeDirectory(const std::string& Path, std::unique_ptr<TChangeDirectory>& Directory,
                                         std::string* Reason) {
    Directory.reset();
    HANDLE handle = CreateFileA(Path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (Reason) *Reason = FailureText(error);
        return (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) ? TDirectoryOpenStatus::dosMissing
                                                                                 : TDirectoryOpenStatus::dosFailed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        if (Reason) *Reason = FailureText(GetLastError());
        CloseHandle(handle);
        return TDirectoryOpenStatus::dosFailed;
    }
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (Reason) *Reason = "it is not a folder";
        CloseHandle(handle);
        return TDirectoryOpenStatus::dosFailed;
    }
    TFolderIdentity identity{info.dwVolumeSerialNumber,
                             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    Directory = std::make_unique<TWin32ChangeDirectory>(handle, identity);
    return TDirectoryOpenStatus::dosOpened;
}
