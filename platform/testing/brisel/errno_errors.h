#pragma once
// What the platform answers for a failed system call: the Win32 error its errno becomes. A
// test reaches every row of that mapping here, also those no machine at hand produces.

#include <windows.h>

namespace brisel::testing {

DWORD win32ErrorFromErrno(int error);

} // namespace brisel::testing
