#include "register.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace brisel::asio {

namespace {

// The full path of this library, when it is loaded under moduleName.
LONG loadedModulePath(const char* moduleName, std::string& path) {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&loadedModulePath), &info) == 0 ||
        info.dli_fname == nullptr) {
        return kRegModulePathUnreadable;
    }
    const std::string own = info.dli_fname;
    const auto slash = own.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? own : own.substr(slash + 1);
    if (fileName != moduleName) {
        return kRegModuleNotLoaded;
    }
    char resolved[4096];
    if (::realpath(own.c_str(), resolved) == nullptr) {
        return kRegModulePathUnreadable;
    }
    path = resolved;
    return 0;
}

LONG clsidText(const CLSID& clsid, std::string& text) {
    char buffer[40];
    const int n =
        std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0],
                      clsid.Data4[1], clsid.Data4[2], clsid.Data4[3], clsid.Data4[4],
                      clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
    if (n != 38) {
        return kRegClsidNotText;
    }
    text = buffer;
    return 0;
}

// Creates root\subKey and sets one text value (nullptr names the default value).
bool setText(HKEY root, const std::string& subKey, const char* valueName, const std::string& text) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExA(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, &disposition) != ERROR_SUCCESS) {
        return false;
    }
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
    // The path keeps its case: this platform's file names are case-sensitive, and hosts
    // load the library from exactly this text.
    const std::string inproc = classKey(clsidString) + "\\InprocServer32";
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
    const LONG driverRc = RegDeleteTreeA(HKEY_LOCAL_MACHINE, driverKey(registryName).c_str());
    const auto removed = [](LONG rc) { return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND; };
    return removed(classRc) && removed(driverRc) ? 0 : kRegKeyFailed;
}

} // namespace brisel::asio
