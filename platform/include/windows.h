#pragma once
// Our declarations of the Win32 and COM subset the system calls, implemented on Linux
// by the brisel_platform library. See brisel/win32/*.h for each facility. As on Windows,
// the configuration manager (cfgmgr32.h) and multimedia class scheduling (avrt.h) are
// not part of it: code that uses them includes their headers.

#include "brisel/win32/com.h"
#include "brisel/win32/errors.h"
#include "brisel/win32/guid.h"
#include "brisel/win32/kernel.h"
#include "brisel/win32/registry.h"
#include "brisel/win32/shell.h"
#include "brisel/win32/types.h"
