#include "foundation/SysThread.h"

#include "foundation/Platform.h"

bool SysThread::Start() {
    SysThreadExecuter* executer = SysThreadExecuter::instance_;
    if (!executer) {
        return false;
    }
    // Cleared here too, so an owner polling right after Start() never sees
    // the previous run's finished flag.
    finished_ = false;
    terminate_ = false;
    return executer->BeginThread(*this);
}

void SysThread::ThreadMain(const std::function<void()>& beforeFinish) {
    finished_ = false;
    // The termination flag is cleared by Start only: an owner that gives up
    // on the thread before it has begun (an engine start out of time) must
    // not have its request wiped here.
    Trace::Dump("Starting thread %08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    try {
        Execute();
    } catch (...) {
        Trace::Dump("Exception in thread %08X, bailing out",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    }
    Trace::Dump("Quitting thread %08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
    if (beforeFinish) {
        beforeFinish();
    }
    finished_ = true;
}
