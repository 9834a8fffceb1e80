#pragma once
// Where the stand-in kernel objects live on this machine. Every device object, device
// interface and named pipe is a Unix socket under one runtime folder; the registry is one
// JSON file. Both the platform layer (client side) and the simulated bus driver (server
// side) name their sockets through these functions, so the two always agree.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brisel::runtime {

// Servers create the folders they put objects in; clients only look, so a client never
// makes a runtime tree (a mistyped --runtime stays a missing folder).
enum class Folder { create, existing };

// A runtime folder that cannot be used. `repeated` when the process met the same refusal
// of that folder last, with no pass since: a caller that reports refusals says each once.
class FolderRefused : public std::runtime_error {
public:
    FolderRefused(const std::string& what, bool repeated);
    bool repeated() const { return repeated_; }

private:
    bool repeated_;
};

// $BRISEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/brisel, else /tmp/brisel-<uid>. With
// Folder::create it is made with mode 0700 (with its "devices", "interfaces" and "pipes"
// folders), and a folder open to group or others is made private; with Folder::existing
// a missing folder is left missing and a folder's mode is left alone. Throws FolderRefused
// with a clear message when a folder that is there is owned by another user or is not a
// folder, or (Folder::create) cannot be made or made private.
std::filesystem::path runtimeDir(Folder folder = Folder::create);

// The runtime folder alone, for a program that keeps a file of its own there and serves
// nothing (the panel's single-instance lock). A missing folder is made with mode 0700,
// and none of the folders in it; one that is there is used as it is, its mode and its
// contents left alone. Throws FolderRefused when it is not a folder or is another user's,
// or when it cannot be made.
std::filesystem::path runtimeDirForOwnFile();

// $BRISEL_REGISTRY, else registry.json in the per-user data folder
// ($XDG_DATA_HOME/brisel, else ~/.local/share/brisel).
std::filesystem::path registryFile();

// The socket of a device object: "\\.\BriselAudioBus0" -> <runtime>/devices/BriselAudioBus0.
// Returns nothing for a path that is not of the form \\.\NAME.
std::optional<std::filesystem::path> deviceSocketPath(std::string_view win32Path,
                                                      Folder folder = Folder::existing);

// The folder of a device interface class: <runtime>/interfaces/{GUID in upper case}.
// Each present interface is an entry in it (a symbolic link to its device socket) whose
// file name is the instance part of its interface path. Folder::create makes it with mode
// 0700.
std::filesystem::path interfaceClassDir(std::string_view guidInBraces,
                                        Folder folder = Folder::existing);

// The interface path reported for an instance of a class:
// "\\?\ROOT#BRISELAUDIO#<instance>#{guid}" -- and back. CreateFile on an interface path
// resolves through interfaceSocketPath.
std::string interfacePath(std::string_view instance, std::string_view guidInBraces);
std::optional<std::filesystem::path> interfaceSocketPath(std::string_view interfacePath);

// The socket of a named pipe: "\\.\pipe\NAME" -> <runtime>/pipes/NAME.
std::optional<std::filesystem::path> pipeSocketPath(std::string_view win32Path,
                                                    Folder folder = Folder::existing);

} // namespace brisel::runtime
