#pragma once
// Protection of a secret kept in a file, readable only on the machine that wrote it:
// CryptProtectData for the local machine on Windows; on Linux AES-256-GCM under a
// random host key in a file only root can read (created on first use). The results
// are raw bytes; the caller chooses the text form. No function here ever puts the
// secret into an error text.

#include <string>

// Encrypts Secret for this machine. On failure returns false with a reason in ErrorText.
bool ProtectSecret(const std::string& Secret, std::string& Protected, std::string& ErrorText);
// Decrypts what ProtectSecret made on this machine; false for anything else.
bool UnprotectSecret(const std::string& Protected, std::string& Secret);

// Where the Linux host key is kept unless a test points elsewhere.
inline constexpr const char* DefaultHostKeyFileName = "/var/lib/veltraneservice/host.key";
// For tests only: keeps the host key in FileName (its folder is created, mode 0700, when
// missing). Without effect where the system keeps the key itself (Windows).
void SetHostKeyFileForTesting(const std::string& FileName);
