#include "platform/file_access.h"

#include <windows.h>

namespace {
HANDLE AsHandle(std::intptr_t Handle) { return reinterpret_cast<HANDLE>(Handle); }
}  // namespace

bool CanOpenExclusively(const std::string& FileName) {
    HANDLE h = CreateFileA(FileName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

TSharedAppendFile::~TSharedAppendFile() { Close(); }

bool TSharedAppendFile::Open(const std::string& FileName) {
    Close();
    HANDLE h = CreateFileA(FileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    FHandle = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool TSharedAppendFile::Size(std::uint64_t& Bytes) {
    LARGE_INTEGER size;
    if (FHandle == -1 || !GetFileSizeEx(AsHandle(FHandle), &size)) return false;
    Bytes = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

bool TSharedAppendFile::ReadAt(std::uint64_t Offset, std::size_t Count, std::string& Data) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(Offset);
    if (FHandle == -1 || !SetFilePointerEx(AsHandle(FHandle), position, nullptr, FILE_BEGIN)) return false;
    Data.assign(Count, '\0');
    std::size_t done = 0;
    while (done < Count) {
        DWORD got = 0;
        if (!ReadFile(AsHandle(FHandle), &Data[done], static_cast<DWORD>(Count - done), &got, nullptr)) return false;
        if (got == 0) break;
        done += got;
    }
    Data.resize(done);
    return true;
}

bool TSharedAppendFile::Truncate(std::uint64_t Bytes) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(Bytes);
    return FHandle != -1 && SetFilePointerEx(AsHandle(FHandle), position, nullptr, FILE_BEGIN) &&
           SetEndOfFile(AsHandle(FHandle));
}

bool TSharedAppendFile::Append(const std::string& Data) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    if (FHandle == -1 || !SetFilePointerEx(AsHandle(FHandle), zero, nullptr, FILE_END)) return false;
    std::size_t done = 0;
    while (done < Data.size()) {
        DWORD written = 0;
        if (!WriteFile(AsHandle(FHandle), Data.data() + done, static_cast<DWORD>(Data.size() - done), &written,
                       nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

bool TSharedAppendFile::Sync() { return FHandle != -1 && FlushFileBuffers(AsHandle(FHandle)); }

bool TSharedAppendFile::Close() {
    if (FHandle == -1) return true;
    bool closed = CloseHandle(AsHandle(FHandle)) != 0;
    FHandle = -1;
    return closed;
}
