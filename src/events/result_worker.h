#pragma once
// The result queue and the single worker thread that performs every action: readiness
// wait, program start, daily log line, delete. Results are handled strictly in arrival
// order; a stop first handles everything still queued.

#include <deque>
#include <mutex>
#include <string>

#include "events/result_actions.h"
#include "events/watch_result.h"
#include "framework/thread.h"

class TVeltraneClass;

class TWatchResultThread : public TThread {
public:
    // How long the worker waits for a busy file, and how many such waits a result gets
    // before it is given up.
    static constexpr unsigned DefaultReadyTimeoutSeconds = 300;
    static constexpr int MaxBusyWaits = 3;

    // Starts polling at once.
    TWatchResultThread();
    // Ends the thread if still running (after it has drained the queue) and frees every
    // result left.
    ~TWatchResultThread() override;

    void AddResult(TVeltraneClass* Definition, TFileOperation FileOperation, const std::string& NewFileName,
                   const std::string& OldFileName);

    // For tests: a shorter readiness wait than the five minutes the service uses.
    void SetReadyTimeoutSeconds(unsigned Seconds) { FReadyTimeoutSeconds = Seconds; }
    // For tests: a shorter wait for a program whose file is to be deleted, and a look at
    // the warnings and errors the actions report.
    void SetProgramTimeoutSeconds(unsigned Seconds) { FActionSettings.ProgramTimeoutSeconds = Seconds; }
    void SetActionReportForTesting(TActionReport Report) { FActionSettings.Report = std::move(Report); }
    size_t QueuedCount();

protected:
    void Execute() override;

private:
    // Takes the head result, or none when the queue is empty.
    TWatchResultClass* PeekHead();
    void HandleResult(TWatchResultClass* Result);
    // The file stayed busy: back to the tail, or dropped with a warning.
    void HandleBusyResult(TWatchResultClass* Result);
    void RemoveHead(TWatchResultClass* Result);

    std::deque<TWatchResultClass*> FResultList;
    std::mutex FResultLock;
    unsigned FReadyTimeoutSeconds = DefaultReadyTimeoutSeconds;
    TChangeActionSettings FActionSettings;
};
