#include "events/result_worker.h"

#include <chrono>
#include <thread>

#include "events/log_line.h"
#include "framework/application.h"
#include "platform/event_log.h"

TWatchResultThread::TWatchResultThread() : TThread(true) { Resume(); }

TWatchResultThread::~TWatchResultThread() {
    Terminate();
    WaitFor();
    for (TWatchResultClass* r : FResultList) delete r;
    FResultList.clear();
}

void TWatchResultThread::AddResult(TVeltraneClass* Definition, TFileOperation FileOperation,
                                   const std::string& NewFileName, const std::string& OldFileName) {
    auto* result = new TWatchResultClass;
    result->FDefinition = Definition;
    result->FFileOperation = FileOperation;
    result->FNewFileName = NewFileName;
    result->FOldFileName = OldFileName;
    std::lock_guard<std::mutex> lock(FResultLock);
    FResultList.push_back(result);
}

size_t TWatchResultThread::QueuedCount() {
    std::lock_guard<std::mutex> lock(FResultLock);
    return FResultList.size();
}

TWatchResultClass* TWatchResultThread::PeekHead() {
    std::lock_guard<std::mutex> lock(FResultLock);
    return FResultList.empty() ? nullptr : FResultList.front();
}

void TWatchResultThread::RemoveHead(TWatchResultClass* Result) {
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FResultList.pop_front();
    }
    delete Result;
}

void TWatchResultThread::Execute() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        TWatchResultClass* result = PeekHead();
        if (!result) {
            // Termination is only looked at with an empty queue: a stop handles
            // everything queued first.
            if (Terminated()) return;
            continue;
        }
        try {
            HandleResult(result);
        } catch (const std::exception& e) {
            // Nothing on the event path may end the worker: the result is given up and
            // the queue goes on.
            WriteEventLog(TEventLogKind::elError, ServiceNameText,
                          "Handling the change of \"" + result->FNewFileName + "\" failed: " + e.what());
            RemoveHead(result);
        }
    }
}

void TWatchResultThread::HandleResult(TWatchResultClass* Result) {
    TChangeActionSettings settings = FActionSettings;
    settings.ReadyTimeoutSeconds = FReadyTimeoutSeconds;
    if (HandleChange(*Result, settings) == TChangeOutcome::coBusy) {
        HandleBusyResult(Result);
        return;
    }
    RemoveHead(Result);
}

void TWatchResultThread::HandleBusyResult(TWatchResultClass* Result) {
    ++Result->FBusyWaits;
    // While draining at stop, or after its last chance, a file that never became ready
    // is given up: no program is started and nothing is deleted for it.
    bool giveUp = Terminated() || Result->FBusyWaits >= MaxBusyWaits;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FResultList.pop_front();
        if (!giveUp) FResultList.push_back(Result);
    }
    if (!giveUp) return;
    WriteEventLog(TEventLogKind::elWarning, ServiceNameText,
                  "\"" + EscapeLogName(Result->FNewFileName) + "\" was still in use after " +
                      std::to_string(Result->FBusyWaits) + " waits of " + std::to_string(FReadyTimeoutSeconds) +
                      " seconds; its change was not handled.");
    delete Result;
}
