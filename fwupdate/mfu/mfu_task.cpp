// The MFU task: waits up to 10 ms for wake bits, runs the target's socket
// polls for the woken indexes and its tick every 100 ms, all under the
// "MFUTASK" semaphore.
#include "fwupdate/mfu/mfu_manager.h"

#include "pbd/OSWRAP/oswrap.h"

#include <atomic>
#include <mutex>

namespace {

// state() returns a single process-wide instance. Its mutex orders start, stop and semaphore
// creation against each other. The task loop never takes the mutex; it uses only the semaphore.
struct TaskState {
    std::mutex lock; // guards the fields below between start and stop
    uint16_t semaphore = 0;
    uint16_t task = 0;
    bool running = false;
};

TaskState& state()
{
    // The function-local static is built on the first call, and C++11 makes that first
    // construction thread-safe.
    static TaskState s;
    return s;
}

// With no target given, calls go to this object, so the loop never calls through a null pointer.
DummyMfuCallbackIF g_dummy;
// Changed only under the semaphore; read by the task under it.
MfuCallbackIF* g_target = &g_dummy;
// mfu_taskStop sets the flag under the semaphore and the loop reads it while holding the
// semaphore. The loop clears it on exit so a later start begins clear.
std::atomic<bool> g_stop{false};

// Callers hold state().lock. The semaphore is created once with count 1, so it works as a mutex,
// and a failure leaves 0 so the next call tries again.
MfuResult ensureSemaphore()
{
    TaskState& s = state();
    if (s.semaphore != 0)
        return MFU_OK;
    OswrapSemAttr attr;
    attr.initialCount = 1;
    attr.name = "MFUTASK";
    if (oswrap_createSemaphore(&s.semaphore, &attr) < 0) {
        s.semaphore = 0;
        jlib_log("[ERROR] Failed to create semaphore.  mfu_task_startup()");
        return MFU_E_FAIL;
    }
    return MFU_OK;
}

// The semaphore id is copied once, which holds because ensureSemaphore never replaces an id that
// is nonzero.
void taskMain(void*)
{
    OswrapTimer timer;
    oswrap_startTimer(&timer, MFU_TICK_MS);
    const uint16_t semaphore = state().semaphore;
    for (;;) {
        uint32_t pattern = 0;
        const OswrapResult rc = oswrap_waitTaskFlags(&pattern, MFU_WAKE_MASK, MFU_WAIT_MS);
        // The semaphore is taken only after the wait, so mfu_taskLock callers can get it while the
        // task sleeps.
        if (oswrap_waitSemaphore(semaphore) < 0)
            break;
        if (rc == OSWRAP_E_STOP || g_stop.load()) {
            oswrap_signalSemaphore(semaphore);
            break;
        }
        bool tick = false;
        // The timer restarts from the moment it is seen reached, so lateness carries forward: if
        // it is checked 5 ms late, the next tick comes 100 ms after that check, not after the
        // missed deadline.
        if (oswrap_checkTimer(&timer) == OSWRAP_TIMER_REACHED) {
            oswrap_startTimer(&timer, MFU_TICK_MS);
            tick = true;
        }
        // Indexes 8 apart share a bit: all of them are polled.
        for (uint32_t index = 0; index < MFU_MAX_UNITS && pattern != 0; ++index) {
            if (pattern & mfu_wakeBit(index))
                g_target->runCallback(index);
        }
        if (tick)
            g_target->tick();
        oswrap_signalSemaphore(semaphore);
    }
    g_stop = false;
}

} // namespace

// The mutex is held only while the semaphore is created. The wait happens outside it, so start and
// stop are not blocked behind a caller waiting for the task's round.
MfuResult mfu_taskLock()
{
    {
        std::lock_guard<std::mutex> guard(state().lock);
        if (ensureSemaphore() < 0)
            return MFU_E_FAIL;
    }
    return oswrap_waitSemaphore(state().semaphore) < 0 ? MFU_E_FAIL : MFU_OK;
}

// Call this only after mfu_taskLock succeeded; it adds one count to the semaphore without
// checking.
void mfu_taskUnlock()
{
    oswrap_signalSemaphore(state().semaphore);
}

MfuResult mfu_taskStart(MfuCallbackIF* target, uint16_t* taskId)
{
    TaskState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.running)
        return MFU_E_FAIL;
    if (ensureSemaphore() < 0)
        return MFU_E_FAIL;
    OswrapTaskAttr attr;
    attr.entry = taskMain;
    attr.priority = MFU_TASK_PRIORITY;
    attr.stackSize = MFU_TASK_STACK;
    attr.name = "MFU";
    uint16_t id = 0;
    if (oswrap_createTask(&id, &attr) < 0) {
        jlib_log("[ERROR] Failed to create task.  mfu_task_startup()");
        return MFU_E_FAIL;
    }
    // The target and stop flag are set under the semaphore before the task runs, so its first
    // round sees them.
    oswrap_waitSemaphore(s.semaphore);
    g_target = target ? target : &g_dummy;
    g_stop = false;
    oswrap_signalSemaphore(s.semaphore);
    // If the start fails, the created task is deleted, while the semaphore stays for the next
    // attempt.
    if (oswrap_startTask(id, nullptr) < 0) {
        oswrap_deleteTask(id);
        jlib_log("[ERROR] Failed to create task.  mfu_task_startup()");
        return MFU_E_FAIL;
    }
    s.task = id;
    s.running = true;
    if (taskId)
        *taskId = id;
    return MFU_OK;
}

MfuResult mfu_taskStop()
{
    TaskState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.running)
        return MFU_E_FAIL;
    // Taking the semaphore waits out a round in progress. After the signal the loop sees g_stop
    // and leaves, and the dummy target keeps any last round off the old target before the task is
    // terminated.
    oswrap_waitSemaphore(s.semaphore);
    g_stop = true;
    g_target = &g_dummy;
    oswrap_signalSemaphore(s.semaphore);
    oswrap_terminateTask(s.task);
    oswrap_deleteTask(s.task);
    s.task = 0;
    s.running = false;
    return MFU_OK;
}
