// The owned process handle's moves, the same on every system; what letting go of a
// process means is each system's own (Release).
#include "platform/process_start.h"

TProcess::~TProcess() { Release(); }

TProcess::TProcess(TProcess&& Other) noexcept : FId(Other.FId), FHandle(Other.FHandle), FEnd(Other.FEnd) {
    Other.FId = 0;
    Other.FHandle = -1;
}

TProcess& TProcess::operator=(TProcess&& Other) noexcept {
    if (this != &Other) {
        Release();
        FId = Other.FId;
        FHandle = Other.FHandle;
        FEnd = Other.FEnd;
        Other.FId = 0;
        Other.FHandle = -1;
    }
    return *this;
}
