// The registry hive reader: any file at the hive path is either refused as a whole or read
// consistently; every key can be walked, every value read, and a write to it reads back.

#include <windows.h>
#include <winreg.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

const fs::path& hivePath() {
    static const fs::path path = [] {
        // In memory where there is room: every change renames a synced file over the hive.
        std::string pattern = std::filesystem::exists("/dev/shm")
                                  ? "/dev/shm/brisel-fuzz-hive-XXXXXX"
                                  : "/tmp/brisel-fuzz-hive-XXXXXX";
        const char* dir = ::mkdtemp(pattern.data());
        if (dir == nullptr) {
            std::abort();
        }
        const fs::path file = fs::path(dir) / "registry.json";
        ::setenv("BRISEL_REGISTRY", file.c_str(), 1);
        return file;
    }();
    return path;
}

// Replaces the hive by a new file, as every writer does (a new inode, never stale).
void writeHive(const uint8_t* data, std::size_t size) {
    const fs::path temporary = hivePath().string() + ".new";
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::abort();
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    fs::rename(temporary, hivePath());
}

const char* const kValueNames[] = {"", "CLSID", "Description", "ThreadingModel",
                                   "{b3f8fa53-0004-438e-9003-51a46e139bfc},6"};

void readValues(HKEY key) {
    for (const char* name : kValueNames) {
        BYTE buffer[64];
        DWORD type = 0, size = sizeof(buffer);
        RegQueryValueExA(key, name, nullptr, &type, buffer, &size);
        size = 0;
        RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
        WCHAR wideName[64] = {};
        for (std::size_t i = 0; name[i] != '\0' && i + 1 < 64; ++i) {
            wideName[i] = static_cast<WCHAR>(name[i]);
        }
        BYTE wide[64];
        size = sizeof(wide);
        RegQueryValueExW(key, wideName, nullptr, &type, wide, &size);
    }
}

// Walks at most `budget` keys below key, reading their values on the way.
void walk(HKEY key, int depth, int& budget) {
    readValues(key);
    for (DWORD index = 0; budget > 0 && depth < 12; ++index) {
        char name[256];
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        WCHAR wide[8];
        DWORD wideLength = 8; // often too small: the boundary is exercised on the way
        RegEnumKeyExW(key, index, wide, &wideLength, nullptr, nullptr, nullptr, nullptr);
        --budget;
        HKEY sub = nullptr;
        if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
            walk(sub, depth + 1, budget);
            RegCloseKey(sub);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    writeHive(data, size);
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_CURRENT_USER}) {
        int budget = 16;
        walk(root, 0, budget);
    }
    // A registration-like write either lands whole and reads back, or changes nothing.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) == ERROR_SUCCESS) {
        const DWORD number = 0x12345678;
        if (RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                           sizeof(number)) == ERROR_SUCCESS) {
            DWORD back = 0, type = 0, length = sizeof(back);
            if (RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&back),
                                 &length) != ERROR_SUCCESS ||
                type != REG_DWORD || back != number) {
                std::abort();
            }
        }
        RegCloseKey(key);
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Fuzz");
    }
    return 0;
}
