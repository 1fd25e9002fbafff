#pragma once
// The states a service reports to its manager and the control codes the manager sends,
// numbered as the Windows service control manager numbers them. Every layer, from the
// backends up to the service module, speaks in these.

#include <cstdint>

enum TCurrentStatus : std::uint32_t {
    csUnknown = 0,  // no such service, or a state the manager has no number for
    csStopped = 1,
    csStartPending = 2,
    csStopPending = 3,
    csRunning = 4,
    csContinuePending = 5,
    csPausePending = 6,
    csPaused = 7
};

enum TServiceControl : std::uint32_t {
    ctlStop = 1,
    ctlPause = 2,
    ctlContinue = 3,
    ctlInterrogate = 4,
    ctlShutdown = 5,
    ctlParamChange = 6  // the settings changed: read them again
};
