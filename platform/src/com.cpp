// COM basics, in-process server loading and modules.

#include "object.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <link.h>
#include <unistd.h>

namespace brisel::win32 {
namespace {

namespace fs = std::filesystem;

// Loads modules and activates COM classes on top of the dynamic linker. A class id becomes a
// registry key, the key yields a library path, and the library's DllGetClassObject supplies the
// factory that makes the object. Module handles are plain dlopen handles, so the handle from
// LoadLibraryA can go straight to dlsym, dlinfo and dlclose. Paths and module names are matched
// without regard to case, since Windows callers do not keep it. The Win32 functions report failure
// through the last error, the COM ones through their HRESULT.
bool equalNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A registered path as it exists on this case-sensitive file system.
std::string resolveNoCase(const std::string& path) {
    // The exact spelling wins; the walk through the directories only runs when it does not exist.
    std::error_code ec;
    if (fs::exists(path, ec)) {
        return path;
    }
    // A relative path has an empty root, and an empty path cannot be listed. Its first part must
    // therefore match exactly, or the name goes back unchanged and dlopen applies its own search
    // to it.
    fs::path resolved = fs::path(path).root_path();
    for (const auto& part : fs::path(path).relative_path()) {
        fs::path next = resolved / part;
        if (!fs::exists(next, ec)) {
            bool found = false;
            // If two entries differ only in case, the first in directory order is taken, and that
            // order is unspecified.
            for (const auto& entry : fs::directory_iterator(resolved, ec)) {
                if (equalNoCase(entry.path().filename().string(), part.string())) {
                    next = entry.path();
                    found = true;
                    break;
                }
            }
            if (!found) {
                return path;
            }
        }
        resolved = next;
    }
    return resolved.string();
}

// A null module stands for the executable itself. An empty result means the path could not be
// found out.
std::string modulePath(HMODULE module) {
    if (!module) {
        std::error_code ec;
        return fs::read_symlink("/proc/self/exe", ec).string();
    }
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        return {};
    }
    // The main program's link map has an empty name, so a handle from dlopen(nullptr) ends up at
    // the executable's path too.
    if (!map->l_name || !*map->l_name) {
        return modulePath(nullptr);
    }
    std::error_code ec;
    const auto absolute = fs::absolute(map->l_name, ec);
    return ec ? std::string(map->l_name) : absolute.string();
}

// Carries the wanted file name into the dl_iterate_phdr callback and the matching path out of it.
struct Search {
    std::string_view name;
    std::string found;
};

// Returning 1 ends the iteration, so the first loaded match is the one reported. Objects without a
// name, such as the main program, are passed over.
int findByFileName(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<Search*>(data);
    if (info->dlpi_name && *info->dlpi_name &&
        equalNoCase(fs::path(info->dlpi_name).filename().string(), search->name)) {
        search->found = info->dlpi_name;
        return 1;
    }
    return 0;
}

// A dlopen handle that does not keep the module loaded any longer than it already is.
HMODULE handleOfLoaded(const char* path) {
    void* handle = dlopen(path, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        // RTLD_NOLOAD still adds a reference, and without this close each lookup would pin the
        // module. The returned value stays usable only while someone else keeps the module loaded.
        dlclose(handle);
    }
    return static_cast<HMODULE>(handle);
}

} // namespace
} // namespace brisel::win32

namespace brisel::module {

// Finds the file that contains the address, then looks that file up among the loaded modules. Null
// when the address belongs to none.
HMODULE handleOf(const void* addressInside) {
    Dl_info info{};
    if (!addressInside || dladdr(addressInside, &info) == 0 || !info.dli_fname) {
        return nullptr;
    }
    return win32::handleOfLoaded(info.dli_fname);
}

} // namespace brisel::module

namespace brisel::com {

HRESULT createInstanceFromRegistry(REFCLSID clsid, REFIID riid, void** object, IUnknown* outer) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    // 38 characters of braces, digits and hyphens, plus the terminator.
    char clsidText[39];
    guidToString(clsid, clsidText);
    const std::string keyPath = std::string("CLSID\\") + clsidText + "\\InprocServer32";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return REGDB_E_CLASSNOTREG;
    }
    char path[4096] = {};
    // The last byte is held back and stays zero, so the path is terminated even if the stored
    // value is not.
    DWORD size = sizeof(path) - 1;
    DWORD type = REG_NONE;
    const LSTATUS read =
        RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !*path) {
        return REGDB_E_CLASSNOTREG;
    }
    const std::string library = win32::resolveNoCase(path);
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call. On success the
    // module is left loaded, because the object's code lives in it.
    void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        win32::warn("cannot load " + library + ": " + (why ? why : "unknown error"));
        return CO_E_DLLNOTFOUND;
    }
    auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    if (!getClassObject) {
        return CO_E_ERRORINDLL;
    }
    IClassFactory* factory = nullptr;
    const HRESULT got =
        getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(got) || !factory) {
        // A server that reports success but hands out no factory must not look like a success to
        // the caller.
        return FAILED(got) ? got : E_UNEXPECTED;
    }
    const HRESULT created = factory->CreateInstance(outer, riid, object);
    // The factory was needed for this one object only; the caller's reference is the one in
    // *object.
    factory->Release();
    return created;
}

} // namespace brisel::com

using namespace brisel::win32;

extern "C" {

// There is no apartment state to set up, so repeated calls also return S_OK and need no matching
// CoUninitialize.
HRESULT WINAPI CoInitialize(LPVOID) {
    return S_OK;
}

HRESULT WINAPI CoInitializeEx(LPVOID, DWORD) {
    return S_OK;
}

void WINAPI CoUninitialize() {}

HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv) {
    // Only in-process activation exists. A context of CLSCTX_LOCAL_SERVER alone is answered as an
    // unregistered class, with the output cleared.
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) {
        if (ppv) {
            *ppv = nullptr;
        }
        return REGDB_E_CLASSNOTREG;
    }
    return brisel::com::createInstanceFromRegistry(rclsid, riid, ppv, pUnkOuter);
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb) {
    // malloc(0) may return null, which a caller would take for lack of memory.
    return std::malloc(cb ? cb : 1);
}

void WINAPI CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

// The caller owns the string and releases it with CoTaskMemFree.
HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz) {
        return E_INVALIDARG;
    }
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (!*lplpsz) {
        return E_OUTOFMEMORY;
    }
    StringFromGUID2(rclsid, *lplpsz, 39);
    return S_OK;
}

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Each successful load adds a reference that one FreeLibrary gives back.
    void* module = dlopen(resolveNoCase(lpLibFileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        warn(std::string("cannot load ") + lpLibFileName + ": " + (why ? why : "unknown error"));
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return static_cast<HMODULE>(module);
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule || dlclose(hLibModule) != 0) {
        return fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    if (!lpProcName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // With a null module the global scope is searched, which leaves out libraries that
    // LoadLibraryA opened with RTLD_LOCAL.
    void* symbol = dlsym(hModule ? static_cast<void*>(hModule) : RTLD_DEFAULT, lpProcName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
    }
    return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName) {
        return static_cast<HMODULE>(dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD));
    }
    // Only file names are compared, so a name that contains a directory matches nothing.
    Search search{lpModuleName, {}};
    dl_iterate_phdr(&findByFileName, &search);
    if (search.found.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return handleOfLoaded(search.found.c_str());
}

DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::string path = modulePath(hModule);
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        lpFilename[0] = '\0';
        return 0;
    }
    // A path of 10 characters needs nSize 11. With nSize 8, 7 characters and a terminator are
    // stored and 8 is returned, so a result equal to nSize means the path was cut.
    if (path.size() + 1 > nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::string narrowPath(PATH_MAX, '\0');
    const DWORD length = GetModuleFileNameA(hModule, narrowPath.data(), PATH_MAX);
    if (length == 0) {
        lpFilename[0] = u'\0';
        return 0;
    }
    // Drops the zero padding, which would otherwise be widened and counted as part of the path.
    narrowPath.resize(length);
    const std::u16string wide = widen(narrowPath);
    // The fit is checked after widening, because the count of UTF-16 units can differ from the
    // count of bytes.
    if (wide.size() + 1 > nSize) {
        std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(WCHAR));
        lpFilename[nSize - 1] = u'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return static_cast<DWORD>(wide.size());
}

} // extern "C"
