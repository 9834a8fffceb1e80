// Events and waits, threads and their priorities, multimedia class tasks, time.

#include "object.h"

#include <avrt.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace brisel::win32 {
namespace {

// A signal that poll can wait on: the descriptor is readable while the kernel's count is above
// zero. It is non-blocking, so draining an unset one returns false at once instead of hanging.
// Copying is deleted because two owners would close the same descriptor.
class EventFd {
public:
    // A failed eventfd leaves -1 here and its reason in errno, which CreateEventA and CreateThread
    // read after valid() returns false.
    EventFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    ~EventFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void signal() const {
        const uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof(one));
    }
    // Takes the whole count: the event is a flag, however often it was set.
    bool drain() const {
        uint64_t count;
        return ::read(fd_, &count, sizeof(count)) == static_cast<ssize_t>(sizeof(count));
    }

private:
    int fd_;
};

// A manual-reset event keeps its count when a wait takes it, so it releases every waiter until
// reset() drains it. An auto-reset event is drained by the taking itself, and since the kernel
// lets one read have the count, one of several competing waiters succeeds.
class Event final : public Object {
public:
    explicit Event(bool manualReset) : manualReset_(manualReset) {}
    bool valid() const { return fd_.valid(); }
    int waitFd() const override { return fd_.fd(); }
    bool takeSignal() override { return manualReset_ || fd_.drain(); }
    // Undoes takeSignal() for a wait that could not get all its objects. A manual-reset event lost
    // nothing, so adding to it here could set it again after another thread's reset.
    void giveBackSignal() override {
        if (!manualReset_) {
            fd_.signal();
        }
    }
    void set() {
        // publish() comes before the descriptor turns readable, so a waiter woken by it reaches
        // observe() after this call.
        publish();
        fd_.signal();
    }
    void reset() { fd_.drain(); }

private:
    const bool manualReset_;
    EventFd fd_;
};

// Zero means no id yet: Thread::entry fills it in for threads started here, and GetCurrentThreadId
// does so on first use for others.
thread_local DWORD currentThreadId = 0;
thread_local int currentPriority = THREAD_PRIORITY_NORMAL;
std::atomic<DWORD> nextThreadId{1000};
// Threads of this copy of the platform whose routine has not returned.
std::atomic<int> threadsRunning{0};

// Ids go up in steps of four: 1000, 1004, 1008.
DWORD assignThreadId() {
    return nextThreadId.fetch_add(4);
}

// Real-time scheduling is asked for and silently refused without the privilege.
void applyPriority(pthread_t thread, int priority) {
    // Just two outcomes reach the scheduler. Time-critical asks for SCHED_FIFO at 20 above the
    // minimum, which is 21 on Linux, where the minimum is 1. Any other level, or a refusal, puts a
    // thread that is not on SCHED_OTHER back there and leaves the rest untouched, so the levels
    // between are remembered but change no scheduling.
    sched_param param{};
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) {
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 20;
        if (pthread_setschedparam(thread, SCHED_FIFO, &param) == 0) {
            return;
        }
    }
    int policy;
    sched_param current{};
    if (pthread_getschedparam(thread, &policy, &current) == 0 && policy != SCHED_OTHER) {
        param.sched_priority = 0;
        (void)pthread_setschedparam(thread, SCHED_OTHER, &param);
    }
}

// The thread runs detached and is never joined; its end is told through done_, which waits poll
// like an event. The running thread holds a shared pointer to this object, so closing the handle
// early does not destroy it under the routine.
class Thread final : public Object {
public:
    Thread(LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD id)
        : routine_(routine), parameter_(parameter), id_(id) {}

    int waitFd() const override { return done_.fd(); }
    bool valid() const { return done_.valid(); }
    DWORD id() const { return id_; }
    DWORD exitCode() const { return exitCode_.load(); }
    int priority() const { return priority_.load(); }

    void setPriority(int priority) {
        // Stored before the lock is taken, so a priority set while the thread is not marked
        // running is still reported by GetThreadPriority.
        priority_.store(priority);
        std::lock_guard lock(mutex_);
        // A detached thread's native handle may be invalid once it has ended. entry() clears
        // running_ under this same mutex before it leaves, so the handle is live whenever the flag
        // is seen set here.
        if (running_) {
            applyPriority(native_, priority);
        }
    }

    bool start(SIZE_T stackSize, std::shared_ptr<Thread> self) {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (stackSize > 0) {
            // pthread_attr_setstacksize rejects sizes below PTHREAD_STACK_MIN, so small requests
            // are raised to it. Zero keeps the system default.
            pthread_attr_setstacksize(&attributes, std::max<SIZE_T>(stackSize, PTHREAD_STACK_MIN));
        }
        // pthread_create passes a single plain pointer, so the shared pointer travels in a heap
        // cell. This function frees the cell if creation fails; otherwise entry() does.
        auto keep = std::make_unique<std::shared_ptr<Thread>>(std::move(self));
        // Held across pthread_create: the new thread stops at this mutex in entry() until native_
        // and running_ are both set. Without it a short routine could finish first, and running_
        // would then be set for a thread already gone.
        std::lock_guard lock(mutex_);
        // Counted before creation, because the new thread may otherwise be running while the count
        // still says none is.
        threadsRunning.fetch_add(1);
        const int result = pthread_create(&native_, &attributes, &Thread::entry, keep.get());
        pthread_attr_destroy(&attributes);
        if (result != 0) {
            threadsRunning.fetch_sub(1);
            // pthread_create returns its error and need not set errno, which is where CreateThread
            // looks for it.
            errno = result;
            return false;
        }
        keep.release(); // now owned by the new thread
        running_ = true;
        return true;
    }

private:
    static void* entry(void* argument) {
        std::unique_ptr<std::shared_ptr<Thread>> keep(
            static_cast<std::shared_ptr<Thread>*>(argument));
        Thread& self = **keep;
        {
            // Waits until start() has recorded the native handle.
            std::lock_guard lock(self.mutex_);
        }
        // These thread-locals can be set only from the new thread itself. The id matches the one
        // CreateThread hands out, and the priority is the one stored in the object by now.
        currentThreadId = self.id_;
        currentPriority = self.priority_.load();
        DWORD code = 0;
        // An exception leaving a thread's start function would terminate the process, so it
        // becomes an exit code instead.
        try {
            code = self.routine_(self.parameter_);
        } catch (...) {
            warn("a thread ended with an exception");
            code = ERROR_GEN_FAILURE;
        }
        {
            // From here on setPriority() no longer touches the native handle.
            std::lock_guard lock(self.mutex_);
            self.running_ = false;
        }
        // The exit code is stored before done_ is signalled, so a thread woken by the wait reads
        // the final code and not STILL_ACTIVE.
        self.exitCode_.store(code);
        self.publish();
        self.done_.signal();
        threadsRunning.fetch_sub(1);
        return nullptr;
    }

    LPTHREAD_START_ROUTINE routine_;
    LPVOID parameter_;
    const DWORD id_;
    EventFd done_;
    std::atomic<DWORD> exitCode_{STILL_ACTIVE};
    std::atomic<int> priority_{THREAD_PRIORITY_NORMAL};
    std::mutex mutex_;
    // This handle and running_ are guarded by mutex_; the exit code and priority are atomics and
    // are read without it.
    pthread_t native_{};
    bool running_ = false;
};

// Names are compared exactly, letter case included.
const std::array<std::string_view, 7> kTaskNames{"Audio",    "Capture",   "Distribution",  "Games",
                                                 "Playback", "Pro Audio", "Window Manager"};

// Remembers the scheduling of the thread that constructs it, so it must be built on the thread to
// be boosted and before join() changes anything. join() asks for 10 above the SCHED_FIFO minimum,
// below what a time-critical thread asks for. A refusal is ignored and the thread runs on as
// before.
class MmcssTask final : public Object {
public:
    MmcssTask() : owner_(pthread_self()), ownerId_(GetCurrentThreadId()) {
        pthread_getschedparam(owner_, &savedPolicy_, &savedParam_);
    }
    void join() const {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        (void)pthread_setschedparam(owner_, SCHED_FIFO, &param);
    }
    void revert() const {
        // Only the thread itself can be sure it still exists.
        if (GetCurrentThreadId() == ownerId_) {
            (void)pthread_setschedparam(owner_, savedPolicy_, &savedParam_);
        }
    }

private:
    pthread_t owner_;
    DWORD ownerId_;
    int savedPolicy_ = SCHED_OTHER;
    sched_param savedParam_{};
};

std::atomic<DWORD> nextTaskIndex{1};
// Stored and reported back only; changing it does not affect scheduling.
std::atomic<DWORD> priorityClass{NORMAL_PRIORITY_CLASS};

// A marker for whichever thread uses it, not an entry to look up, so the functions taking a thread
// handle compare against it before calling findAs.
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

uint64_t monotonicMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left before a deadline, as poll wants them; -1 for no deadline.
int remainingMs(DWORD timeout, Clock::time_point deadline) {
    if (timeout == INFINITE) {
        return -1;
    }
    // Rounded up: with 0.4 ms left, rounding down would give 0 and make the caller spin until the
    // deadline. The floor of 0 matters too, since poll takes a negative value as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Returns the lowest-numbered object it manages to take. A readable descriptor is just a hint:
// another waiter may drain an auto-reset event between poll and takeSignal(), and then the loop
// polls again for the time left.
DWORD waitAny(const std::vector<std::shared_ptr<Object>>& objects, DWORD timeout) {
    std::vector<pollfd> fds(objects.size());
    for (std::size_t i = 0; i < objects.size(); ++i) {
        fds[i] = {objects[i]->waitFd(), POLLIN, 0};
    }
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    bool first = true;
    for (;;) {
        // The first pass does not block, so a timeout of 0 still takes an object already signalled
        // before it reports WAIT_TIMEOUT.
        const int wait = first ? 0 : remainingMs(timeout, deadline);
        first = false;
        const int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0) {
            if (errno == EINTR) {
                // A signal handler interrupted poll. The next pass computes the time left afresh,
                // so interruptions do not lengthen the wait.
                continue;
            }
            SetLastError(errorFromErrno(errno));
            return WAIT_FAILED;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && objects[i]->takeSignal()) {
                objects[i]->observe();
                return WAIT_OBJECT_0 + static_cast<DWORD>(i);
            }
        }
        if (timeout != INFINITE && Clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        }
    }
}

// Takes every object or none. A pass polls without blocking, tries to take them in order once all
// look signalled, and otherwise sleeps briefly and starts over.
DWORD waitAll(const std::vector<std::shared_ptr<Object>>& objects, DWORD timeout) {
    std::vector<pollfd> fds(objects.size());
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(timeout == INFINITE ? 0 : timeout);
    for (;;) {
        // Wait until each is signalled, then take them all or none.
        std::size_t pending = 0;
        for (std::size_t i = 0; i < objects.size(); ++i) {
            // Filled anew on each pass so that revents starts at zero. After an interrupted poll
            // nothing then looks signalled, and the pass counts as not ready.
            fds[i] = {objects[i]->waitFd(), POLLIN, 0};
        }
        if (::poll(fds.data(), fds.size(), 0) < 0 && errno != EINTR) {
            SetLastError(errorFromErrno(errno));
            return WAIT_FAILED;
        }
        for (const auto& fd : fds) {
            pending += (fd.revents & POLLIN) ? 0 : 1;
        }
        if (pending == 0) {
            // Another thread can take an auto-reset event after the poll. With three events and
            // the third gone, taken stops at 2, and the second and first are given back in that
            // order. Keeping them would lose signals that other waiters need.
            std::size_t taken = 0;
            while (taken < objects.size() && objects[taken]->takeSignal()) {
                ++taken;
            }
            if (taken == objects.size()) {
                // Left until all are taken, so an attempt that is rolled back observes nothing.
                for (const auto& object : objects) {
                    object->observe();
                }
                return WAIT_OBJECT_0;
            }
            while (taken > 0) {
                objects[--taken]->giveBackSignal();
            }
        }
        if (timeout != INFINITE && Clock::now() >= deadline) {
            return WAIT_TIMEOUT;
        }
        // Not all signalled yet: sleep on the first missing one, briefly.
        for (const auto& fd : fds) {
            if (!(fd.revents & POLLIN)) {
                pollfd one{fd.fd, POLLIN, 0};
                // Sleeping on one descriptor avoids spinning on those already readable. The cap of
                // 10 ms makes the loop look at the whole set again soon: with 25 ms left it sleeps
                // at most 10, and with no deadline also 10.
                const int left = remainingMs(timeout, deadline);
                (void)::poll(&one, 1, left < 0 ? 10 : std::min(left, 10));
                break;
            }
        }
    }
}

} // namespace

// Counts threads started through CreateThread, not those the program makes by other means.
bool platformThreadsRunning() {
    return threadsRunning.load() > 0;
}

// A handle that does not resolve to an event is ignored, so completeOverlapped() can pass hEvent
// on without checking it.
void signalEvent(HANDLE event) {
    if (auto object = findAs<Event>(event)) {
        object->set();
    }
}

void completeOverlapped(OVERLAPPED* overlapped, DWORD error, DWORD bytes) {
    if (!overlapped) {
        return;
    }
    // The order matters to a thread that polls the structure: the byte count is stored before the
    // status, so whoever sees the new status also sees its count. The event comes last, when both
    // are in place.
    std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(bytes);
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(error);
    signalEvent(overlapped->hEvent);
}

} // namespace brisel::win32

using namespace brisel::win32;

extern "C" {

// The security attributes and the name are not used, so two calls with the same name give two
// separate events.
HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
    auto event = std::make_shared<Event>(bManualReset != FALSE);
    if (!event->valid()) {
        SetLastError(errorFromErrno(errno));
        return nullptr;
    }
    if (bInitialState) {
        event->set();
    }
    // Callers may check the last error after success to learn whether a named event already
    // existed; clearing it keeps an older error from being read as that answer.
    SetLastError(ERROR_SUCCESS);
    return insertObject(std::move(event));
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR) {
    return CreateEventA(attributes, bManualReset, bInitialState, nullptr);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    auto event = findAs<Event>(hEvent);
    if (!event) {
        return fail(ERROR_INVALID_HANDLE);
    }
    event->set();
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    auto event = findAs<Event>(hEvent);
    if (!event) {
        return fail(ERROR_INVALID_HANDLE);
    }
    event->reset();
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    // An empty list is refused as well: with no object to signal, an endless wait could not
    // return.
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These shared pointers keep the objects, and so their descriptors, alive for the whole wait
    // even if another thread closes a handle meanwhile.
    std::vector<std::shared_ptr<Object>> objects;
    objects.reserve(nCount);
    for (DWORD i = 0; i < nCount; ++i) {
        auto object = findObject(lpHandles[i]);
        // A negative descriptor marks an object that cannot be waited on. Handles are all resolved
        // before any signal is taken, so one bad handle fails the call without consuming the
        // others.
        if (!object || object->waitFd() < 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects.push_back(std::move(object));
    }
    // For a single object both modes mean the same, and waitAny() can sleep in one poll where
    // waitAll() wakes every 10 ms.
    return bWaitAll && nCount > 1 ? waitAll(objects, dwMilliseconds)
                                  : waitAny(objects, dwMilliseconds);
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize,
                           LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                           DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (!lpStartAddress) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Refused outright, since a thread started at once would run before its creator expects it to.
    if (dwCreationFlags & CREATE_SUSPENDED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const DWORD id = assignThreadId();
    auto thread = std::make_shared<Thread>(lpStartAddress, lpParameter, id);
    // start() gets its own copy of the shared pointer to pass to the new thread. The validity
    // check comes first because without done_ the thread's end could not be signalled.
    if (!thread->valid() || !thread->start(dwStackSize, thread)) {
        SetLastError(errorFromErrno(errno));
        return nullptr;
    }
    if (lpThreadId) {
        *lpThreadId = id;
    }
    return insertObject(std::move(thread));
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    if (!lpExitCode) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    // The calling thread is plainly still running, so no lookup is needed.
    if (hThread == kCurrentThread) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto thread = findAs<Thread>(hThread);
    if (!thread) {
        return fail(ERROR_INVALID_HANDLE);
    }
    *lpExitCode = thread->exitCode();
    // Mirrors a successful wait: a caller that learns of the end by polling the exit code also
    // observes what the thread published.
    if (*lpExitCode != STILL_ACTIVE) {
        thread->observe();
    }
    return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
    if (Thread == kCurrentThread) {
        return GetCurrentThreadId();
    }
    // The parameter hides the type of the same name, so the class keyword is needed to reach the
    // type.
    auto thread = findAs<class Thread>(Thread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return thread->id();
}

DWORD WINAPI GetCurrentThreadId() {
    if (currentThreadId == 0) {
        currentThreadId = assignThreadId();
    }
    return currentThreadId;
}

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(::getpid());
}

HANDLE WINAPI GetCurrentThread() {
    return kCurrentThread;
}

HANDLE WINAPI GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    // Accepts -2 to 2 and the two outliers, -15 for idle and 15 for time-critical; a value such as
    // 7 is refused.
    const bool known =
        nPriority == THREAD_PRIORITY_IDLE || nPriority == THREAD_PRIORITY_TIME_CRITICAL ||
        (nPriority >= THREAD_PRIORITY_LOWEST && nPriority <= THREAD_PRIORITY_HIGHEST);
    if (!known) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (hThread == kCurrentThread) {
        currentPriority = nPriority;
        applyPriority(pthread_self(), nPriority);
        return TRUE;
    }
    auto thread = findAs<Thread>(hThread);
    if (!thread) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // A thread may name itself by its real handle. Its thread-local copy, which the pseudo-handle
    // reads, is then updated along with the object.
    if (thread->id() == GetCurrentThreadId()) {
        currentPriority = nPriority;
    }
    thread->setPriority(nPriority);
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    if (hThread == kCurrentThread) {
        return currentPriority;
    }
    auto thread = findAs<Thread>(hThread);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return thread->priority();
}

BOOL WINAPI SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass) {
    if (hProcess != GetCurrentProcess()) {
        return fail(ERROR_INVALID_HANDLE);
    }
    switch (dwPriorityClass) {
    case IDLE_PRIORITY_CLASS:
    case BELOW_NORMAL_PRIORITY_CLASS:
    case NORMAL_PRIORITY_CLASS:
    case ABOVE_NORMAL_PRIORITY_CLASS:
    case HIGH_PRIORITY_CLASS:
    case REALTIME_PRIORITY_CLASS:
        priorityClass.store(dwPriorityClass);
        return TRUE;
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
}

DWORD WINAPI GetPriorityClass(HANDLE hProcess) {
    if (hProcess != GetCurrentProcess()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return priorityClass.load();
}

HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR TaskName, LPDWORD TaskIndex) {
    if (!TaskName || !TaskIndex) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (std::find(kTaskNames.begin(), kTaskNames.end(), std::string_view(TaskName)) ==
        kTaskNames.end()) {
        SetLastError(1550); // ERROR_INVALID_TASK_NAME
        return nullptr;
    }
    auto task = std::make_shared<MmcssTask>();
    // The constructor has already saved the old scheduling, so this call must stay after it.
    task->join();
    // A nonzero index is the caller's own from an earlier call and is kept; zero asks for a new
    // one.
    if (*TaskIndex == 0) {
        *TaskIndex = nextTaskIndex.fetch_add(1);
    }
    return insertObject(std::move(task));
}

HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex) {
    if (!TaskName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The narrowed string is a temporary that lives until the call returns, which is long enough
    // because the name is just compared.
    return AvSetMmThreadCharacteristicsA(narrow(TaskName).c_str(), TaskIndex);
}

BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle) {
    auto task = findAs<MmcssTask>(AvrtHandle);
    if (!task) {
        return fail(ERROR_INVALID_HANDLE);
    }
    // On a thread other than the one that joined, this leaves the scheduling alone and only the
    // handle is closed.
    task->revert();
    CloseHandle(AvrtHandle);
    return TRUE;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        // pause() returns after each handled signal, so an endless sleep has to call it again.
        for (;;) {
            pause();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

DWORD WINAPI timeGetTime() {
    // The cast keeps the low 32 bits, so the value wraps to 0 after about 49.7 days. Unsigned
    // subtraction of two readings still gives the right interval across one wrap; GetTickCount64
    // does not have this limit.
    return static_cast<DWORD>(monotonicMilliseconds());
}

DWORD WINAPI GetTickCount() {
    return static_cast<DWORD>(monotonicMilliseconds());
}

ULONGLONG WINAPI GetTickCount64() {
    return monotonicMilliseconds();
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Counts nanoseconds, so QueryPerformanceFrequency must go on reporting 1000000000. Changing
    // one without the other would skew every interval computed from the pair.
    lpPerformanceCount->QuadPart = static_cast<LONGLONG>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    lpFrequency->QuadPart = 1000000000LL;
    return TRUE;
}

// Accepts any period and changes nothing, as does timeEndPeriod, so the two need not be paired.
MMRESULT WINAPI timeBeginPeriod(UINT) {
    return TIMERR_NOERROR;
}

MMRESULT WINAPI timeEndPeriod(UINT) {
    return TIMERR_NOERROR;
}

} // extern "C"
