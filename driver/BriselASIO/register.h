#pragma once
// Registration of an ASIO driver: the COM class under HKEY_CLASSES_ROOT\CLSID and the
// driver entry under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO, through which hosts find it.

#include <windows.h>

namespace brisel::asio {

// Results of the two routines besides 0.
inline constexpr LONG kRegModuleNotLoaded = -101;
inline constexpr LONG kRegModulePathUnreadable = -102;
inline constexpr LONG kRegClsidNotText = -103;
inline constexpr LONG kRegClsidNotAnsi = -104;
inline constexpr LONG kRegKeyFailed = -105;

LONG RegisterAsioDriver(const CLSID& clsid, const char* moduleName, const char* registryName,
                        const char* description, const char* threadingModel);
LONG UnregisterAsioDriver(const CLSID& clsid, const char* moduleName, const char* registryName);

} // namespace brisel::asio
