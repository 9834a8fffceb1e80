#pragma once
// A wide literal typed as WCHAR in both builds: WCHAR is wchar_t on Windows and char16_t
// on the Linux stand-in, both 16-bit UTF-16, but C++ spells their literals L"" and u"".

#ifdef _WIN32
#define BRISEL_WIDE(text) L##text
#else
#define BRISEL_WIDE(text) u##text
#endif
