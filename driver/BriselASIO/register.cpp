/*
 * Writes and removes the registry entries through which COM loads the driver and hosts list it.
 * Both routines first resolve the module's path, then the class id's text, and touch the registry
 * only after both succeed, so those failures leave it unchanged. The module must already be loaded
 * in the calling process.
 */
#include "register.h"

#include <objbase.h>
#include <winreg.h>

#include <cctype>
#include <cstring>
#include <string>

namespace brisel::asio {

namespace {

// The full path, in lower case, of the loaded module of that file name.
LONG loadedModulePath(const char* moduleName, std::string& path) {
    HMODULE module = GetModuleHandleA(moduleName);
    if (module == nullptr) {
        return kRegModuleNotLoaded;
    }
    char buffer[4096] = {};
    const DWORD length = GetModuleFileNameA(module, buffer, sizeof buffer);
    // A truncated path makes GetModuleFileNameA return the buffer size, so 4096 is refused and the
    // longest accepted path has 4095 characters.
    if (length == 0 || length >= sizeof buffer) {
        return kRegModulePathUnreadable;
    }
    path.assign(buffer, length);
    for (char& c : path) {
        // Bytes above 0x7F can be negative as plain char, which tolower must not be given.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return 0;
}

LONG clsidText(const CLSID& clsid, std::string& text) {
    // A GUID's text takes 38 characters plus the terminator, so 40 leaves room.
    OLECHAR wide[40] = {};
    if (StringFromGUID2(clsid, wide, 40) == 0) {
        return kRegClsidNotText;
    }
    text.clear();
    for (const OLECHAR* c = wide; *c != 0; ++c) {
        if (*c > 0x7F) {
            return kRegClsidNotAnsi;
        }
        text.push_back(static_cast<char>(*c));
    }
    return 0;
}

// Creates root\subKey and sets one text value (nullptr names the default value).
bool setText(HKEY root, const std::string& subKey, const char* valueName, const std::string& text) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    // Opens the key if it already exists, so registering again overwrites the values.
    if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, &disposition) != ERROR_SUCCESS) {
        return false;
    }
    // The size counts the terminating null, as REG_SZ requires. The status is kept so that the key
    // is closed on failure too.
    const LONG status =
        RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

std::string classKey(const std::string& clsid) {
    return "CLSID\\" + clsid;
}
std::string driverKey(const char* registryName) {
    return std::string("SOFTWARE\\ASIO\\") + registryName;
}

} // namespace

LONG RegisterAsioDriver(const CLSID& clsid, const char* moduleName, const char* registryName,
                        const char* description, const char* threadingModel) {
    std::string path;
    if (const LONG rc = loadedModulePath(moduleName, path); rc != 0) {
        return rc;
    }
    std::string clsidString;
    if (const LONG rc = clsidText(clsid, clsidString); rc != 0) {
        return rc;
    }
    const std::string inproc = classKey(clsidString) + "\\InprocServer32";
    // The class entries come before the driver entry, so hosts are not pointed at a class that
    // failed to register. The first failed write skips the rest, and values already set stay.
    const bool written =
        setText(HKEY_CLASSES_ROOT, classKey(clsidString), nullptr, description) &&
        setText(HKEY_CLASSES_ROOT, inproc, nullptr, path) &&
        setText(HKEY_CLASSES_ROOT, inproc, "ThreadingModel", threadingModel) &&
        setText(HKEY_LOCAL_MACHINE, driverKey(registryName), "CLSID", clsidString) &&
        setText(HKEY_LOCAL_MACHINE, driverKey(registryName), "Description", description);
    return written ? 0 : kRegKeyFailed;
}

LONG UnregisterAsioDriver(const CLSID& clsid, const char* moduleName, const char* registryName) {
    std::string path;
    if (const LONG rc = loadedModulePath(moduleName, path); rc != 0) {
        return rc;
    }
    std::string clsidString;
    if (const LONG rc = clsidText(clsid, clsidString); rc != 0) {
        return rc;
    }
    // Keys that are already gone are no failure: the driver is unregistered either way.
    const LONG classRc = RegDeleteTreeA(HKEY_CLASSES_ROOT, classKey(clsidString).c_str());
    // Runs even if the class tree could not be deleted, so one failure does not keep the other
    // entry in place.
    const LONG driverRc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, driverKey(registryName).c_str());
    const auto removed = [](LONG rc) { return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND; };
    return removed(classRc) && removed(driverRc) ? 0 : kRegKeyFailed;
}

} // namespace brisel::asio
