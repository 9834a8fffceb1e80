/*
 * Exercises the thread, wait, priority, audio task and clock calls of the Windows API, including
 * the error codes for input they refuse. Tests that need a thread to stay alive start gatedThread
 * on a Gate: it notes its id, blocks on the gate's event and then returns the gate's exit code.
 * The Gate lives on the test's stack, so a test must set the event and wait for the thread to end
 * before it returns.
 */
#include <windows.h>

#include <avrt.h>

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Gate {
    // A manual-reset event, unset at first. Once set it stays set, so a thread that arrives later
    // passes too.
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD seenId = 0;
    DWORD exitCode = 7;
    ~Gate() { CloseHandle(release); }
};

DWORD WINAPI gatedThread(LPVOID parameter) {
    auto* gate = static_cast<Gate*>(parameter);
    // Written without a lock: the test reads it only after waiting for the thread to end.
    gate->seenId = GetCurrentThreadId();
    WaitForSingleObject(gate->release, INFINITE);
    return gate->exitCode;
}

TEST(Threads, threadHandleIsSignalledWhenTheThreadEndsWithItsExitCode) {
    Gate gate;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, gatedThread, &gate, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    // The gate is still shut, so the thread cannot have ended and there is no exit code of its own
    // to report yet.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);

    SetEvent(gate.release);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    // Waiting on a thread does not use up its signal, as it would with an auto-reset event.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0) << "stays signalled";
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(gate.seenId, id);
    EXPECT_TRUE(CloseHandle(thread));
    // The thread's end left the handle usable; closing it is what makes it invalid.
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Threads, waitAnyOnThreadsReturnsTheOneThatEnded) {
    Gate running, ending;
    ending.exitCode = 3;
    // Set before the thread exists, so this one ends without further help while the other stays
    // blocked.
    SetEvent(ending.release);
    HANDLE threads[2] = {CreateThread(nullptr, 0, gatedThread, &running, 0, nullptr),
                         CreateThread(nullptr, 64 * 1024, gatedThread, &ending, 0, nullptr)};
    // The result carries the array index: threads[1] ended, so it is WAIT_OBJECT_0 + 1.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, FALSE, 5000), WAIT_OBJECT_0 + 1);
    SetEvent(running.release);
    // Waiting for all counts the thread that had already ended, and success is plain
    // WAIT_OBJECT_0.
    EXPECT_EQ(WaitForMultipleObjects(2, threads, TRUE, 5000), WAIT_OBJECT_0);
    for (HANDLE thread : threads) {
        CloseHandle(thread);
    }
}

std::atomic<bool> finished{false};

// A thread routine has the API's calling convention, which a lambda cannot take.
DWORD WINAPI finishAfterAWhile(LPVOID event) {
    Sleep(20);
    // Stored before the event is set, so whoever wakes on the event finds it true.
    finished = true;
    SetEvent(static_cast<HANDLE>(event));
    return 0;
}

TEST(Threads, closingTheHandleLeavesTheThreadRunning) {
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, finishAfterAWhile, done, 0, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    // With the thread's handle closed, this event is the only way left to learn that it finished.
    EXPECT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(finished.load());
    CloseHandle(done);
}

TEST(Threads, prioritiesAreAcceptedEvenWhereRealTimeIsRefused) {
    Gate gate;
    HANDLE thread = CreateThread(nullptr, 0, gatedThread, &gate, 0, nullptr);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    // 42 is none of the API's priority values, so it is refused even though the thread is alive.
    EXPECT_FALSE(SetThreadPriority(thread, 42));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetEvent(gate.release);
    WaitForSingleObject(thread, 5000);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL)) << "an ended thread is no error";
    CloseHandle(thread);
    EXPECT_FALSE(SetThreadPriority(thread, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    // Back to normal, so later tests in this process do not inherit the raised priority.
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));

    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), REALTIME_PRIORITY_CLASS));
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), REALTIME_PRIORITY_CLASS);
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS));
    // The class applies to the whole process, so it is put back before the invalid value is tried.
    EXPECT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
}

TEST(Threads, proAudioTaskIsJoinedAndReverted) {
    DWORD index = 0;
    HANDLE task = AvSetMmThreadCharacteristicsA("Pro Audio", &index);
    ASSERT_NE(task, nullptr);
    // It started at 0, so any other value shows that the call filled it in.
    EXPECT_NE(index, 0u);
    EXPECT_TRUE(AvRevertMmThreadCharacteristics(task));
    // The first revert ended the task, so the same handle is refused the second time.
    EXPECT_FALSE(AvRevertMmThreadCharacteristics(task));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(AvSetMmThreadCharacteristicsA("No Such Task", &index), nullptr);
    EXPECT_EQ(AvSetMmThreadCharacteristicsA("Pro Audio", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Threads, createThreadRejectsWhatItCannotDo) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The null parameter is harmless only because no thread starts: gatedThread would dereference
    // it.
    EXPECT_EQ(CreateThread(nullptr, 0, gatedThread, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Time, millisecondClockIsMonotonicAndSleepWaitsAtLeastItsTime) {
    const DWORD before = timeGetTime();
    const ULONGLONG before64 = GetTickCount64();
    Sleep(20);
    const DWORD after = timeGetTime();
    // If before is 0xFFFFFFF8 and after is 0x10, the subtraction still gives 24.
    EXPECT_GE(static_cast<DWORD>(after - before), 20u) << "unsigned difference survives the wrap";
    EXPECT_GE(GetTickCount64() - before64, 20u);
    // The 32-bit counter is the low half of the 64-bit one: read between two readings of
    // the 64-bit counter, it lies between their low halves however long the thread waited.
    const ULONGLONG first = GetTickCount64();
    const DWORD low = timeGetTime();
    const ULONGLONG last = GetTickCount64();
    // With low halves 100, 103 and 105 this compares 3 with 5. A low reading behind the first
    // would wrap to a huge number and fail.
    EXPECT_LE(static_cast<DWORD>(low - static_cast<DWORD>(first)),
              static_cast<DWORD>(last - first));
    LARGE_INTEGER frequency, counter;
    EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_TRUE(QueryPerformanceCounter(&counter));
    EXPECT_GT(frequency.QuadPart, 0);
}

} // namespace
