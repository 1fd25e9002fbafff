#include "platform/file_access.h"

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/win32/file_handle.h"
#include "platform/win32/long_path.h"
#include "platform/win32/service_system_message.h"

namespace {

HANDLE AsHandle(std::intptr_t Handle) { return reinterpret_cast<HANDLE>(Handle); }

// Errors that say something about the name: nothing, or no folder, is there.
bool IsNotFound(DWORD Error) {
    return Error == ERROR_FILE_NOT_FOUND || Error == ERROR_PATH_NOT_FOUND || Error == ERROR_INVALID_NAME ||
           Error == ERROR_BAD_NETPATH || Error == ERROR_DIRECTORY;
}

// The object manager's own name of the item, as Wine gives it: "\??\X:\..." read as
// "\\?\X:\...", the form GetFinalPathNameByHandleW gives. Empty for any other form.
std::wstring ObjectDosName(HANDLE Handle) {
    using TQueryObject = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto queryObject = reinterpret_cast<TQueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    constexpr int objectNameInformation = 1;
    struct TName {
        USHORT Length;
        USHORT MaximumLength;
        const wchar_t* Buffer;
    };
    std::vector<unsigned char> buffer(sizeof(TName) + 65536 + sizeof(wchar_t));
    ULONG returned = 0;
    if (!queryObject ||
        queryObject(Handle, objectNameInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &returned) != 0) {
        SetLastError(ERROR_MORE_DATA);
        return std::wstring();
    }
    const TName* name = reinterpret_cast<const TName*>(buffer.data());
    std::wstring text(name->Buffer, name->Length / sizeof(wchar_t));
    if (text.rfind(L"\\??\\", 0) != 0) {
        SetLastError(ERROR_MORE_DATA);
        return std::wstring();
    }
    text[1] = L'\\';
    return text;
}

std::wstring FinalPath(HANDLE Handle) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD n = GetFinalPathNameByHandleW(Handle, &path[0], static_cast<DWORD>(path.size()),
                                            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        // Wine 8 answers so for every path longer than 260 characters, however large the
        // buffer; its object name is the same path in the NT form.
        if (n == 0 && GetLastError() == ERROR_MORE_DATA) return ObjectDosName(Handle);
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.assign(n + 1, L'\0');
    }
    return std::wstring();
}

// The name below Folder as the system must see it once nothing on the way is a
// reparse point: the folder's own final name (whatever links lead to it, as configured)
// and the parts as given. Empty when the folder cannot be opened or its final name not
// read; Error then holds the system's error.
std::wstring ExpectedFinalPath(const std::string& Folder, const std::vector<std::string>& Parts, DWORD& Error) {
    TFileHandle root = OpenExistingItem(LongPathForm(Folder), FILE_READ_ATTRIBUTES, ShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    if (!root) {
        Error = GetLastError();
        return std::wstring();
    }
    std::wstring path = FinalPath(root.get());
    if (path.empty()) {
        Error = GetLastError();
        if (Error == ERROR_SUCCESS || IsNotFound(Error)) Error = ERROR_GEN_FAILURE;
        return path;
    }
    for (const std::string& part : Parts) {
        if (path.back() != L'\\') path += L'\\';
        path += WideText(part);
    }
    return path;
}

TFileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& Info) {
    return TFileIdentity{Info.dwVolumeSerialNumber,
                         (static_cast<std::uint64_t>(Info.nFileIndexHigh) << 32) | Info.nFileIndexLow, true};
}

// A handle leads to the name expected only when no junction, link or other reparse
// point on the way redirected it, and no name of the system's own (a device name, a
// trailing dot or blank the system drops) stood for something else.
bool SameName(const std::wstring& A, const std::wstring& B) {
    return !A.empty() && !B.empty() &&
           CompareStringOrdinal(A.c_str(), static_cast<int>(A.size()), B.c_str(), static_cast<int>(B.size()), TRUE) ==
               CSTR_EQUAL;
}

bool IsWhereExpected(HANDLE Handle, const std::wstring& Expected) {
    std::wstring actual = FinalPath(Handle);
    if (SameName(actual, Expected)) return true;
    // A change record may give a short (8.3) name; its long form must then match. The
    // long form only renames parts, it follows no link, so a redirection still shows.
    std::wstring longName(Expected.size() + MAX_PATH, L'\0');
    DWORD n = GetLongPathNameW(Expected.c_str(), &longName[0], static_cast<DWORD>(longName.size()));
    if (n == 0 || n >= longName.size()) return false;
    longName.resize(n);
    return SameName(actual, longName);
}

}  // namespace

bool IdentityOfPath(const std::string& Path, TFileIdentity& Identity) {
    if (Path.empty()) return false;
    TFileHandle item = OpenExistingItem(LongPathForm(Path), FILE_READ_ATTRIBUTES, ShareAll, FILE_FLAG_BACKUP_SEMANTICS);
    BY_HANDLE_FILE_INFORMATION info;
    if (!item || !GetFileInformationByHandle(item.get(), &info)) return false;
    Identity = IdentityOf(info);
    return true;
}

namespace {

// What Parts name below Folder, with the identity of a plain file, reached as every action
// reaches it; no open that could conflict with another process's.
TBeneathProbe LookBeneath(const std::string& Folder, const std::vector<std::string>& Parts, std::wstring& Expected) {
    TBeneathProbe probe;
    if (Folder.empty() || Parts.empty()) {
        probe.Item = TBeneathItem::biNotBeneath;
        return probe;
    }
    auto trouble = [&probe](DWORD Error) {
        probe.Item = TBeneathItem::biTrouble;
        probe.Reason = ServiceSystemMessage(Error);
        return probe;
    };
    DWORD error = ERROR_SUCCESS;
    Expected = ExpectedFinalPath(Folder, Parts, error);
    if (Expected.empty()) {
        // Only a watched folder that is gone means the file is gone with it.
        if (IsNotFound(error)) return probe;
        return trouble(error);
    }
    // Reading attributes conflicts with no other open, so this sees busy files too.
    TFileHandle item = OpenExistingItem(LongPathBeneath(Folder, Parts), FILE_READ_ATTRIBUTES, ShareAll, OpenAsItself);
    if (!item) {
        error = GetLastError();
        if (IsNotFound(error)) return probe;
        return trouble(error);
    }
    if (GetFileType(item.get()) != FILE_TYPE_DISK) {
        probe.Item = TBeneathItem::biSpecial;
        return probe;
    }
    if (FinalPath(item.get()).empty()) return trouble(GetLastError());
    if (!IsWhereExpected(item.get(), Expected)) {
        probe.Item = TBeneathItem::biNotBeneath;
        return probe;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(item.get(), &info)) return trouble(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        probe.Item = TBeneathItem::biSpecial;
    } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        probe.Item = TBeneathItem::biFolder;
    } else {
        probe.Item = TBeneathItem::biFile;
        probe.Identity = IdentityOf(info);
    }
    return probe;
}

}  // namespace

TBeneathItem ItemBeneath(const std::string& Folder, const std::vector<std::string>& Parts) {
    std::wstring expected;
    return LookBeneath(Folder, Parts, expected).Item;
}

TBeneathProbe ProbeBeneath(const std::string& Folder, const std::vector<std::string>& Parts) {
    std::wstring expected;
    TBeneathProbe probe = LookBeneath(Folder, Parts, expected);
    if (probe.Item != TBeneathItem::biFile) return probe;
    const std::wstring name = LongPathBeneath(Folder, Parts);
    // Our own handle is closed: an open without any sharing now fails only when another
    // process has the file open.
    TFileHandle exclusive = OpenExistingItem(name, GENERIC_READ, 0, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!exclusive) {
        if (IsNotFound(GetLastError())) probe.Item = TBeneathItem::biMissing;
        else probe.InUse = true;
        return probe;
    }
    // Swapped between the two opens: not this time.
    BY_HANDLE_FILE_INFORMATION again;
    if (!IsWhereExpected(exclusive.get(), expected) || !GetFileInformationByHandle(exclusive.get(), &again) ||
        !(IdentityOf(again) == probe.Identity)) {
        probe.InUse = true;
    }
    return probe;
}

TBeneathRemoval RemoveBeneath(const std::string& Folder, const std::vector<std::string>& Parts,
                              const TFileIdentity& Expected, std::string& Reason) {
    if (Folder.empty() || Parts.empty()) return TBeneathRemoval::brNotBeneath;
    auto trouble = [&Reason](DWORD Error) {
        Reason = ServiceSystemMessage(Error);
        return TBeneathRemoval::brTrouble;
    };
    DWORD error = ERROR_SUCCESS;
    std::wstring expected = ExpectedFinalPath(Folder, Parts, error);
    if (expected.empty()) return IsNotFound(error) ? TBeneathRemoval::brMissing : trouble(error);
    TFileHandle item = OpenExistingItem(LongPathBeneath(Folder, Parts), DELETE | FILE_READ_ATTRIBUTES, ShareAll, OpenAsItself);
    if (!item) {
        error = GetLastError();
        if (IsNotFound(error)) return TBeneathRemoval::brMissing;
        // Held by someone without delete sharing: that passes.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return trouble(error);
        Reason = ServiceSystemMessage(error);
        return TBeneathRemoval::brFailed;
    }
    if (GetFileType(item.get()) != FILE_TYPE_DISK) return TBeneathRemoval::brNotBeneath;
    if (FinalPath(item.get()).empty()) return trouble(GetLastError());
    if (!IsWhereExpected(item.get(), expected)) return TBeneathRemoval::brNotBeneath;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(item.get(), &info)) return trouble(GetLastError());
    // A folder is never deleted, as DeleteFileA never deletes one; a junction or link to
    // one is, as itself.
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return TBeneathRemoval::brFolder;
    }
    // Only the file that was handled goes; one put in its place meanwhile is a change of its own.
    if (Expected.Known && !(IdentityOf(info) == Expected)) return TBeneathRemoval::brReplaced;
    // Deleted through the handle just checked, so no name is looked up again.
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(item.get(), FileDispositionInfo, &disposition, sizeof disposition)) {
        error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return trouble(error);
        Reason = ServiceSystemMessage(error);
        return TBeneathRemoval::brFailed;
    }
    return TBeneathRemoval::brRemoved;
}

void THeldPath::Release() noexcept {
    for (std::intptr_t handle : FHandles) CloseHandle(AsHandle(handle));
    FHandles.clear();
}

THoldOutcome HoldBeneath(const std::string& Folder, const std::vector<std::string>& Parts,
                         const TFileIdentity& Expected, THeldPath& Held, std::string& Reason) {
    Held.Release();
    auto busy = [&Held] {
        Held.Release();
        return THoldOutcome::hoBusy;
    };
    auto trouble = [&Held, &Reason](DWORD Error) {
        Held.Release();
        Reason = ServiceSystemMessage(Error);
        return THoldOutcome::hoTrouble;
    };
    if (Folder.empty() || Parts.empty()) return busy();
    DWORD error = ERROR_SUCCESS;
    std::wstring expected = ExpectedFinalPath(Folder, {}, error);
    if (expected.empty()) return IsNotFound(error) ? busy() : trouble(error);
    // From the watched folder down, each part is opened while every folder above it is
    // already held, so the folder a part is looked up in cannot change under the lookup.
    // FILE_READ_DATA (for a folder: listing it) makes the open count when others open the
    // item: an open for attributes alone binds nobody to its sharing. Without
    // FILE_SHARE_DELETE nobody can open the item to rename or delete it meanwhile, and a
    // folder that holds an open item cannot be replaced either.
    constexpr DWORD holdAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
    constexpr DWORD holdShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
    std::vector<std::string> way;
    for (std::size_t i = 0; i < Parts.size(); ++i) {
        const bool last = i + 1 == Parts.size();
        way.push_back(Parts[i]);
        if (expected.back() != L'\\') expected += L'\\';
        expected += WideText(Parts[i]);
        TFileHandle item = OpenExistingItem(LongPathBeneath(Folder, way), holdAccess, holdShare, OpenAsItself);
        if (!item) {
            error = GetLastError();
            // Gone, held by someone who shares no reading or allows no delete sharing, or
            // on its way to deletion: not now.
            if (IsNotFound(error) || error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
                error == ERROR_ACCESS_DENIED) {
                return busy();
            }
            return trouble(error);
        }
        // A device's name: nothing of the item to hold; the folders on its way stay held.
        if (GetFileType(item.get()) != FILE_TYPE_DISK) return last ? THoldOutcome::hoHeld : busy();
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(item.get(), &info)) return trouble(GetLastError());
        const bool reparse = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The look found folders on the way; a link or a file there now was swapped in.
        if (!last && (reparse || !folder)) return busy();
        if (FinalPath(item.get()).empty()) return trouble(GetLastError());
        if (!IsWhereExpected(item.get(), expected)) return busy();
        // A link is never followed by the service, and its own name is all there is to hold.
        if (last && reparse) return THoldOutcome::hoHeld;
        if (last && Expected.Known && !(IdentityOf(info) == Expected)) return busy();
        Held.FHandles.push_back(reinterpret_cast<std::intptr_t>(item.release()));
    }
    return THoldOutcome::hoHeld;
}

TSharedAppendFile::~TSharedAppendFile() { Close(); }

bool TSharedAppendFile::Open(const std::string& FileName, TAppendSharing Sharing) {
    Close();
    if (FileName.empty()) {
        FLastError = "no file name";
        return false;
    }
    const DWORD share = FILE_SHARE_READ | (Sharing == TAppendSharing::asReadersAndWriters ? FILE_SHARE_WRITE : 0);
    HANDLE h = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        FLastError = ServiceSystemMessage(GetLastError());
        return false;
    }
    FHandle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool TSharedAppendFile::IsNamedBy(const std::string& FileName) {
    BY_HANDLE_FILE_INFORMATION held, named;
    if (FHandle == -1 || !GetFileInformationByHandle(AsHandle(FHandle), &held)) return false;
    // Asking for the attributes alone is no access that sharing could refuse.
    HANDLE h = CreateFileA(FileName.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(h, &named) != 0;
    CloseHandle(h);
    return known && held.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
           held.nFileIndexHigh == named.nFileIndexHigh && held.nFileIndexLow == named.nFileIndexLow;
}

bool TSharedAppendFile::Size(std::uint64_t& Bytes) {
    LARGE_INTEGER size;
    if (FHandle == -1 || !GetFileSizeEx(AsHandle(FHandle), &size)) {
        FLastError = ServiceSystemMessage(FHandle == -1 ? ERROR_INVALID_HANDLE : GetLastError());
        return false;
    }
    Bytes = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool TSharedAppendFile::ReadAt(std::uint64_t Offset, std::size_t Count, std::string& Data) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(Offset);
    if (FHandle == -1 || !SetFilePointerEx(AsHandle(FHandle), position, nullptr, FILE_BEGIN)) {
        FLastError = ServiceSystemMessage(FHandle == -1 ? ERROR_INVALID_HANDLE : GetLastError());
        return false;
    }
    Data.assign(Count, '\0');
    std::size_t done = 0;
    while (done < Count) {
        DWORD got = 0;
        if (!ReadFile(AsHandle(FHandle), &Data[done], static_cast<DWORD>(Count - done), &got, nullptr)) {
            FLastError = ServiceSystemMessage(GetLastError());
            return false;
        }
        if (got == 0) break;
        done += got;
    }
    Data.resize(done);
    return true;
}

bool TSharedAppendFile::Truncate(std::uint64_t Bytes) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(Bytes);
    if (FHandle != -1 && SetFilePointerEx(AsHandle(FHandle), position, nullptr, FILE_BEGIN) &&
        SetEndOfFile(AsHandle(FHandle))) {
        return true;
    }
    FLastError = ServiceSystemMessage(FHandle == -1 ? ERROR_INVALID_HANDLE : GetLastError());
    return false;
}

bool TSharedAppendFile::Append(const std::string& Data) {
    LARGE_INTEGER zero, end;
    zero.QuadPart = 0;
    if (FHandle == -1 || !SetFilePointerEx(AsHandle(FHandle), zero, &end, FILE_END)) {
        FLastError = ServiceSystemMessage(FHandle == -1 ? ERROR_INVALID_HANDLE : GetLastError());
        return false;
    }
    DWORD written = 0;
    BOOL ok = WriteFile(AsHandle(FHandle), Data.data(), static_cast<DWORD>(Data.size()), &written, nullptr);
    if (ok && written == Data.size()) return true;
    FLastError = ServiceSystemMessage(ok ? ERROR_DISK_FULL : GetLastError());
    // Part of the line is in: cut it off again, so the log holds no torn line.
    if (written > 0) {
        SetFilePointerEx(AsHandle(FHandle), end, nullptr, FILE_BEGIN);
        SetEndOfFile(AsHandle(FHandle));
    }
    return false;
}

bool TSharedAppendFile::Sync() { return FHandle != -1 && FlushFileBuffers(AsHandle(FHandle)); }

bool TSharedAppendFile::Close() {
    if (FHandle == -1) return true;
    bool closed = CloseHandle(AsHandle(FHandle)) != 0;
    if (!closed) FLastError = ServiceSystemMessage(GetLastError());
    FHandle = -1;
    return closed;
}
