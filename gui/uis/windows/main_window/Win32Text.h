#pragma once
// Console texts of Win32 results for the panel's host services.

#include <windows.h>

#include <QByteArray>
#include <string>

namespace brisel {

// "[WinError N] <system text>", the way the panel reports a failed system call.
std::string win32ErrorText(DWORD code);

// b'...' with printable ASCII as is and other bytes as \xNN.
std::string bytesText(const QByteArray& data);

} // namespace brisel
