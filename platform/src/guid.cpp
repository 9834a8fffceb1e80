// GUID text in braces.

#include "object.h"

#include <cstdio>
#include <cstring>

namespace brisel::com {

// Converts GUIDs to and from their 38-character text in braces. The inner functions work on char
// text, and the exported COM calls wrap them for UTF-16 callers: StringFromGUID2 copies the
// formatted characters across one by one, while CLSIDFromString narrows its input before parsing
// it. IIDFromString goes through CLSIDFromString and changes one error code.
void guidToString(REFGUID guid, char (&text)[39]) {
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads exactly the given number of digits, at most 16 to fit the value. "1F" gives 0x1, then (0x1
// << 4) | 0xF = 0x1F.
bool parseHex(const char* text, int digits, uint64_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = hexDigit(text[i]);
        if (digit < 0) {
            return false;
        }
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return true;
}

} // namespace

bool guidFromString(const char* text, GUID& guid) {
    // The length is tested before the fixed positions, so that text[37] and the others lie inside
    // the string.
    if (!text || std::strlen(text) != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-') {
        return false;
    }
    uint64_t value;
    // Parsing into a local leaves the caller's GUID unchanged when a later digit turns out to be
    // invalid.
    GUID parsed{};
    if (!parseHex(text + 1, 8, value)) {
        return false;
    }
    parsed.Data1 = static_cast<uint32_t>(value);
    if (!parseHex(text + 10, 4, value)) {
        return false;
    }
    parsed.Data2 = static_cast<uint16_t>(value);
    if (!parseHex(text + 15, 4, value)) {
        return false;
    }
    parsed.Data3 = static_cast<uint16_t>(value);
    // Start of each Data4 byte in the text. The step from 22 to 25 skips the dash at 24.
    const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!parseHex(text + offsets[i], 2, value)) {
            return false;
        }
        parsed.Data4[i] = static_cast<uint8_t>(value);
    }
    guid = parsed;
    return true;
}

} // namespace brisel::com

using namespace brisel::win32;

extern "C" {

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    if (!lpsz || cchMax < 39) {
        return 0;
    }
    char text[39];
    brisel::com::guidToString(rguid, text);
    // The 39 characters include the terminating null, which the returned count covers as well.
    for (int i = 0; i < 39; ++i) {
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    }
    return 39;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!lpsz || !pclsid) {
        return E_INVALIDARG;
    }
    const std::string text = narrow(lpsz);
    return brisel::com::guidFromString(text.c_str(), *pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    const HRESULT result = CLSIDFromString(lpsz, lpiid);
    return result == CO_E_CLASSSTRING ? E_INVALIDARG : result;
}

} // extern "C"
