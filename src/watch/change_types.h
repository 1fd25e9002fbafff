#pragma once
// The shared types of the change path: the kind of a change with its name texts, the
// change handler type, and the notify filters a watcher asks the operating system for.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class TComponent;

enum TFileOperation : std::uint8_t { foAdded = 0, foRemoved = 1, foModified = 2, foRenamed = 3 };

// The one source of the words used by the duplicate keys, the log lines and "%event%".
extern const std::array<const char*, 4> FileOperationNames;

// A set of TFileOperation in one byte, bit n standing for ordinal n.
using TFileOperations = std::uint8_t;
constexpr TFileOperations FileOperationBit(TFileOperation Operation) {
    return static_cast<TFileOperations>(1u << Operation);
}
constexpr bool InFileOperations(TFileOperations Set, TFileOperation Operation) {
    return (Set & FileOperationBit(Operation)) != 0;
}

// The change handler: bound to an object; assigned when it holds code.
class TFileDealMethod {
public:
    using TSignature = void(TComponent* sender, TFileOperation FileOperation, const std::string& NewFileName,
                            const std::string& OldFileName);
    TFileDealMethod() = default;
    explicit TFileDealMethod(std::function<TSignature> Code) : FCode(std::move(Code)) {}
    template <class T>
    TFileDealMethod(T* Target, void (T::*Method)(TComponent*, TFileOperation, const std::string&, const std::string&))
        : FCode([Target, Method](TComponent* s, TFileOperation o, const std::string& n, const std::string& old) {
              (Target->*Method)(s, o, n, old);
          }) {}

    bool Assigned() const { return static_cast<bool>(FCode); }
    void operator()(TComponent* sender, TFileOperation FileOperation, const std::string& NewFileName,
                    const std::string& OldFileName) const {
        FCode(sender, FileOperation, NewFileName, OldFileName);
    }

private:
    std::function<TSignature> FCode;
};

// How soon what the system reports goes on. dpSecond: each watcher hands on one buffer a
// second and the worker takes one change per 10 ms pass, which gathers a burst into few
// deliveries and keeps an idle service cheap. dpImmediate: a watcher hands on whatever it
// has taken in as soon as it has it, and the worker takes the next change as soon as it is
// ready, for users who want each file handled with the least delay.
enum class TDeliveryPace : std::uint8_t { dpSecond, dpImmediate };

enum TNotifyFilter : std::uint8_t {
    nfFileNameChange = 0,
    nfDirNameChange = 1,
    nfAttributeChange = 2,
    nfSizeChange = 3,
    nfWriteChange = 4,
    nfAccessChange = 5,
    nfCreationDateChange = 6,
    nfSecurityChange = 7,
};

// A set of TNotifyFilter in one byte, bit n standing for ordinal n.
using TNotifyFilters = std::uint8_t;
constexpr TNotifyFilters NotifyFilterBit(TNotifyFilter Filter) { return static_cast<TNotifyFilters>(1u << Filter); }
