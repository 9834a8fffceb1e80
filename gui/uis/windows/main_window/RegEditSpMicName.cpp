/*
 * Gives the device's Windows audio endpoints new names in the registry. A fixed table pairs a
 * direction and a device name with a new name; each step opens the speaker or microphone key,
 * walks its subkeys and overwrites the name value of every endpoint whose device name matches.
 * Nothing is kept between steps, so each walk starts again at index 0. A root key that cannot be
 * opened is reported on the console, while trouble with a single endpoint is passed over.
 */
#include "gui/uis/windows/main_window/RegEditSpMicName.h"

#include "gui/core/Console.h"
#include "gui/uis/windows/main_window/Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace {

constexpr DWORD endpointIndexCount = 128; // indices 0 to 127 are examined, no more
// This value is only read, to recognise the device; the one below it is the value that gets
// overwritten.
constexpr char16_t deviceNameValue[] = u"{b3f8fa53-0004-438e-9003-51a46e139bfc},6";
constexpr char16_t endpointNameValue[] = u"{a45c254e-df1c-4efd-8020-67d146a850e0},2";

// One step of the renaming; speaker chooses which of the two endpoint keys is walked, since the
// same device name is looked for under both.
struct Renaming {
    bool speaker;
    const char* deviceName;
    const char* newName;
};

// Matching uses the device name, which the renaming leaves unchanged, so running the table again
// finds the same endpoints and writes the same names.
constexpr std::array<Renaming, 8> renamingTable{{
    {true, "Brisel Audio 1", "PLAY 1-2"},
    {false, "Brisel Audio 1", "REC 1-2"},
    {true, "Brisel Audio 2", "PLAY 3-4"},
    {false, "Brisel Audio 2", "REC 3-4"},
    {true, "Brisel Audio 3", "PLAY 5-6"},
    {false, "Brisel Audio 3", "REC 5-6"},
    {true, "Brisel Audio 4", "PLAY 7-8"},
    {false, "Brisel Audio 4", "REC 7-8"},
}};

// Owns one registry handle and closes it at the end of the scope, so the early returns below need
// no cleanup. A key that was never opened stays null and is not closed.
class RegKey {
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    // Meant for one open per object: a second open through this pointer would overwrite the first
    // handle without closing it.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

std::u16string toWide(const QString& text) {
    return text.toStdU16String();
}

// The text of a REG_SZ value without its terminator, or nothing. Device names are short,
// so one query with a fixed buffer nearly always does.
std::optional<std::u16string> readText(HKEY key, const char16_t* name) {
    std::vector<char16_t> data(128, u'\0');
    DWORD type = REG_NONE;
    // The registry counts in bytes, so 128 characters are passed as 256.
    DWORD size = static_cast<DWORD>(data.size() * sizeof(char16_t));
    LSTATUS status =
        RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
    if (status == ERROR_MORE_DATA) {
        // The failed query left the needed byte count in size. The extra element covers an odd
        // count: 300 bytes give 151 characters, 301 bytes also 151.
        data.assign(size / sizeof(char16_t) + 1, u'\0');
        status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()),
                                  &size);
    }
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return std::nullopt;
    }
    std::u16string text(data.data(), std::min<std::size_t>(size / sizeof(char16_t), data.size()));
    // Stored strings may carry no terminator, one or several; removing them all lets the
    // comparison depend on the text alone.
    while (!text.empty() && text.back() == u'\0') {
        text.pop_back();
    }
    return text;
}

// One endpoint; any failure leaves it alone and says nothing. False once the index is past
// the last endpoint.
bool renameEndpointAt(HKEY root, const std::u16string& rootPath, DWORD index,
                      const std::u16string& deviceName, const std::u16string& newName) {
    std::array<char16_t, 256> id{};
    // Goes in as the capacity, terminator included, and comes back as the length without it, which
    // is what the path below is built from.
    DWORD idLength = static_cast<DWORD>(id.size());
    const LSTATUS found =
        RegEnumKeyExW(root, index, id.data(), &idLength, nullptr, nullptr, nullptr, nullptr);
    if (found != ERROR_SUCCESS) {
        // Only the end of the list stops the walk; another error returns true, so the caller tries
        // the next index.
        return found != ERROR_NO_MORE_ITEMS;
    }
    const std::u16string propertiesPath =
        rootPath + u"\\" + std::u16string(id.data(), idLength) + u"\\Properties";
    RegKey properties;
    // Asks for write access up front, so an endpoint this process may not change is skipped before
    // its name is read.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, propertiesPath.c_str(), 0,
                      KEY_SET_VALUE | KEY_QUERY_VALUE, properties.out()) != ERROR_SUCCESS) {
        return true;
    }
    // An empty optional differs from every string, so an unreadable name is skipped just like a
    // different one.
    if (readText(properties.get(), deviceNameValue) != deviceName) {
        return true;
    }
    // Size in bytes with the terminator: "REC 1-2" has 7 characters, so (7 + 1) * 2 = 16.
    const auto bytes = static_cast<DWORD>((newName.size() + 1) * sizeof(char16_t));
    RegSetValueExW(properties.get(), endpointNameValue, 0, REG_SZ,
                   reinterpret_cast<const BYTE*>(newName.c_str()), bytes);
    return true;
}

void renameEndpoints(const std::string& rootPath, const char* failureLine,
                     const QString& deviceName, const QString& newName) {
    const std::u16string widePath = QString::fromStdString(rootPath).toStdU16String();
    // Read access is enough here, as the writes go through each endpoint's own key. They change
    // values and add no subkeys, so the indices stay stable during the walk.
    RegKey root;
    const LSTATUS status =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, widePath.c_str(), 0, KEY_READ, root.out());
    if (status != ERROR_SUCCESS) {
        // Registry calls return their error code directly, so the text comes from status and not
        // from GetLastError().
        brisel::consoleLine(failureLine + brisel::win32ErrorText(static_cast<DWORD>(status)));
        return;
    }
    const std::u16string wideDevice = toWide(deviceName);
    const std::u16string wideNew = toWide(newName);
    // A broken endpoint does not end the walk; only the end of the subkeys does.
    for (DWORD index = 0; index < endpointIndexCount; ++index) {
        if (!renameEndpointAt(root.get(), widePath, index, wideDevice, wideNew)) {
            return;
        }
    }
}

} // namespace

void RegEditSpMicName::changeSpeaker2NewName(const QString& deviceName,
                                             const QString& newName) const {
    renameEndpoints(deviceSpeakerKeyPath, "Failed to change speaker name: ", deviceName, newName);
}

void RegEditSpMicName::changeMic2NewName(const QString& deviceName, const QString& newName) const {
    renameEndpoints(deviceMicrophoneKeyPath, "Failed to change microphone name: ", deviceName,
                    newName);
}

// The steps are independent: one that finds no matching endpoint, or cannot open its root key,
// does not keep the later ones from running.
void RegEditSpMicName::briselChangeSpMicName() const {
    for (const Renaming& step : renamingTable) {
        const QString deviceName = QString::fromLatin1(step.deviceName);
        const QString newName = QString::fromLatin1(step.newName);
        if (step.speaker) {
            changeSpeaker2NewName(deviceName, newName);
        } else {
            changeMic2NewName(deviceName, newName);
        }
    }
}
