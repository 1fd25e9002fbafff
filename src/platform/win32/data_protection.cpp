/*
 * Encrypts and decrypts secrets with the Windows data protection calls at machine scope.
 * ProtectSecret's output is what UnprotectSecret takes back. Each result buffer belongs to a
 * TLocalBlob, which wipes and frees it when it goes, while InputBlob only points at the caller's
 * string.
 */
#include "platform/data_protection.h"

#include <windows.h>
#include <wincrypt.h>

#include <climits>

namespace {

// CryptProtectData hands out memory that only LocalFree may release.
class TLocalBlob {
public:
    TLocalBlob() { FBlob.cbData = 0; FBlob.pbData = nullptr; }
    ~TLocalBlob() {
        if (FBlob.pbData != nullptr) {
            // Zeroing before LocalFree keeps a decrypted secret from lingering in freed memory.
            SecureZeroMemory(FBlob.pbData, FBlob.cbData);
            LocalFree(FBlob.pbData);
        }
    }
    TLocalBlob(const TLocalBlob&) = delete;
    TLocalBlob& operator=(const TLocalBlob&) = delete;
    DATA_BLOB* Get() { return &FBlob; }
    std::string Bytes() const { return std::string(reinterpret_cast<const char*>(FBlob.pbData), FBlob.cbData); }

private:
    DATA_BLOB FBlob;
};

DATA_BLOB InputBlob(const std::string& Bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(Bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(Bytes.data()));
    return blob;
}

// The machine scope lets the service account and an administrator's tool read the same file.
constexpr DWORD ProtectFlags = CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN;

}  // namespace

bool ProtectSecret(const std::string& Secret, std::string& Protected, std::string& ErrorText) {
    ErrorText.clear();
    // The limit keeps the size well inside the DWORD that InputBlob stores.
    if (Secret.size() > INT_MAX / 2) {
        ErrorText = "A protected value is too long";
        return false;
    }
    DATA_BLOB in = InputBlob(Secret);
    TLocalBlob out;
    // With no extra entropy passed, UnprotectSecret needs only the blob itself to decrypt it.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, ProtectFlags, out.Get())) {
        ErrorText = "CryptProtectData failed (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    Protected = out.Bytes();
    return true;
}

bool UnprotectSecret(const std::string& Protected, std::string& Secret) {
    // An empty input fails without calling the system. Unlike ProtectSecret, this gives the caller
    // no reason text.
    if (Protected.empty() || Protected.size() > INT_MAX / 2) return false;
    DATA_BLOB in = InputBlob(Protected);
    TLocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, out.Get()))
        return false;
    Secret = out.Bytes();
    return true;
}

void SetHostKeyFileForTesting(const std::string&) {}
