#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "platform/paths.h"
#include "platform/linux/fd_io.h"
#include "platform/linux/unique_fd.h"

// A protected value is nonce (12 bytes) | ciphertext | tag (16 bytes), AES-256-GCM under
// the host key. The key never leaves its root-only file except into this process's memory.

namespace {

constexpr size_t KeySize = 32;
constexpr size_t NonceSize = 12;
constexpr size_t TagSize = 16;
// Binds a value to its use, so a blob made for something else never decrypts as a password.
constexpr unsigned char AssociatedData[] = "veltraneservice protected text v1";

std::mutex KeyFileLock;
std::string KeyFileOverride;

std::string KeyFileName() {
    std::lock_guard<std::mutex> guard(KeyFileLock);
    return KeyFileOverride.empty() ? std::string(DefaultHostKeyFileName) : KeyFileOverride;
}

// Wipes the key when it goes out of scope, whatever way the function leaves.
struct TKey {
    unsigned char Bytes[KeySize];
    ~TKey() { OPENSSL_cleanse(Bytes, sizeof(Bytes)); }
};

class TCipherContext {
public:
    TCipherContext() : FCtx(EVP_CIPHER_CTX_new()) {}
    ~TCipherContext() { EVP_CIPHER_CTX_free(FCtx); }
    TCipherContext(const TCipherContext&) = delete;
    TCipherContext& operator=(const TCipherContext&) = delete;
    EVP_CIPHER_CTX* Get() const { return FCtx; }

private:
    EVP_CIPHER_CTX* FCtx;
};

std::string SystemError(const std::string& What, const std::string& FileName, int Error) {
    return What + " \"" + FileName + "\": " + std::strerror(Error);
}

bool ReadExactly(int Fd, unsigned char* Buffer, size_t Size) {
    size_t done = 0;
    while (done < Size) {
        ssize_t n = ReadRetrying(Fd, Buffer + done, Size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads the key; ENOENT in Error when there is no key file yet.
bool ReadKey(const std::string& FileName, TKey& Key, int& Error) {
    TUniqueFd fd(open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.Get() < 0) { Error = errno; return false; }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) { Error = errno; return false; }
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(KeySize)) { Error = EINVAL; return false; }
    if (!ReadExactly(fd.Get(), Key.Bytes, KeySize)) { Error = EIO; return false; }
    return true;
}

// Makes the key file, mode 0600 in a folder of mode 0700. The key is written to a
// temporary name and linked into place, so no reader ever sees a partial key and two
// processes starting at once end up with the same one.
bool CreateKey(const std::string& FileName, TKey& Key, std::string& ErrorText) {
    std::string folder = ExtractFilePath(FileName);
    if (!folder.empty() && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        ErrorText = SystemError("Cannot create the host key folder", folder, errno);
        return false;
    }
    std::string temporary = FileName + ".XXXXXX";
    TUniqueFd fd(mkstemp(temporary.data()));  // mkstemp creates the file with mode 0600
    if (fd.Get() < 0) {
        ErrorText = SystemError("Cannot create the host key", FileName, errno);
        return false;
    }
    bool written = RAND_bytes(Key.Bytes, KeySize) == 1 && WriteAll(fd.Get(), Key.Bytes, KeySize) &&
                   fsync(fd.Get()) == 0;
    if (written && link(temporary.c_str(), FileName.c_str()) == 0) {
        unlink(temporary.c_str());
        return true;
    }
    int error = written ? errno : EIO;
    unlink(temporary.c_str());
    int readError = 0;
    if (error == EEXIST && ReadKey(FileName, Key, readError)) return true;  // another process was first
    ErrorText = SystemError("Cannot create the host key", FileName, error);
    return false;
}

bool LoadOrCreateKey(TKey& Key, std::string& ErrorText) {
    std::string fileName = KeyFileName();
    int error = 0;
    if (ReadKey(fileName, Key, error)) return true;
    if (error == ENOENT) return CreateKey(fileName, Key, ErrorText);
    ErrorText = SystemError("Cannot read the host key", fileName, error);
    return false;
}

}  // namespace

bool ProtectSecret(const std::string& Secret, std::string& Protected, std::string& ErrorText) {
    ErrorText.clear();
    if (Secret.size() > INT_MAX / 2) {
        ErrorText = "A protected value is too long";
        return false;
    }
    TKey key;
    if (!LoadOrCreateKey(key, ErrorText)) return false;
    std::string out(NonceSize + Secret.size() + TagSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    TCipherContext ctx;
    int len = 0;
    bool ok = ctx.Get() != nullptr && RAND_bytes(bytes, NonceSize) == 1 &&
              EVP_EncryptInit_ex(ctx.Get(), EVP_aes_256_gcm(), nullptr, key.Bytes, bytes) == 1 &&
              EVP_EncryptUpdate(ctx.Get(), nullptr, &len, AssociatedData, sizeof(AssociatedData)) == 1 &&
              EVP_EncryptUpdate(ctx.Get(), bytes + NonceSize, &len,
                                reinterpret_cast<const unsigned char*>(Secret.data()),
                                static_cast<int>(Secret.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.Get(), bytes + NonceSize + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.Get(), EVP_CTRL_GCM_GET_TAG, TagSize, bytes + NonceSize + Secret.size()) == 1;
    if (!ok) {
        ErrorText = "The encryption of a protected value failed";
        return false;
    }
    Protected = std::move(out);
    return true;
}

bool UnprotectSecret(const std::string& Protected, std::string& Secret) {
    if (Protected.size() < NonceSize + TagSize || Protected.size() > INT_MAX / 2) return false;
    // Reading never creates the key: a machine without one has nothing it could decrypt.
    TKey key;
    int error = 0;
    if (!ReadKey(KeyFileName(), key, error)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(Protected.data());
    size_t cipherSize = Protected.size() - NonceSize - TagSize;
    std::string out(cipherSize, '\0');
    auto* plain = reinterpret_cast<unsigned char*>(out.data());
    TCipherContext ctx;
    int len = 0;
    bool ok = ctx.Get() != nullptr &&
              EVP_DecryptInit_ex(ctx.Get(), EVP_aes_256_gcm(), nullptr, key.Bytes, bytes) == 1 &&
              EVP_DecryptUpdate(ctx.Get(), nullptr, &len, AssociatedData, sizeof(AssociatedData)) == 1 &&
              EVP_DecryptUpdate(ctx.Get(), plain, &len, bytes + NonceSize, static_cast<int>(cipherSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.Get(), EVP_CTRL_GCM_SET_TAG, TagSize,
                                  const_cast<unsigned char*>(bytes + NonceSize + cipherSize)) == 1 &&
              EVP_DecryptFinal_ex(ctx.Get(), plain + len, &len) == 1;
    if (!ok) {
        OPENSSL_cleanse(out.data(), out.size());
        return false;
    }
    Secret = std::move(out);
    return true;
}

void SetHostKeyFileForTesting(const std::string& FileName) {
    std::lock_guard<std::mutex> guard(KeyFileLock);
    KeyFileOverride = FileName;
}
