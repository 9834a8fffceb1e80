#pragma once
// Multimedia class scheduling (avrt.h), which windows.h does not pull in on Windows either.

#include "brisel/win32/types.h"

extern "C" {
// Joins the calling thread to a task ("Pro Audio", "Audio", ...): tries SCHED_FIFO and
// returns a task handle even when real-time scheduling is refused.
HANDLE WINAPI AvSetMmThreadCharacteristicsA(LPCSTR TaskName, LPDWORD TaskIndex);
HANDLE WINAPI AvSetMmThreadCharacteristicsW(LPCWSTR TaskName, LPDWORD TaskIndex);
// Restores the scheduling the thread had before and releases the task handle.
BOOL WINAPI AvRevertMmThreadCharacteristics(HANDLE AvrtHandle);
}

#ifdef UNICODE
#define AvSetMmThreadCharacteristics AvSetMmThreadCharacteristicsW
#else
#define AvSetMmThreadCharacteristics AvSetMmThreadCharacteristicsA
#endif
