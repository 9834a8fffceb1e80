#pragma once
// Where the stand-in kernel objects live on this machine. Every device object, device
// interface and named pipe is a Unix socket under one runtime folder; the registry is one
// JSON file. Both the platform layer (client side) and the simulated bus driver (server
// side) name their sockets through these functions, so the two always agree.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brisel::runtime {

// $BRISEL_RUNTIME_DIR, else $XDG_RUNTIME_DIR/brisel, else /tmp/brisel-<uid>. Created with
// mode 0700 (with its "devices", "interfaces" and "pipes" folders); throws
// std::runtime_error with a clear message when the folder is owned by another user or is
// open to group or others.
std::filesystem::path runtimeDir();

// $BRISEL_REGISTRY, else registry.json in the per-user data folder
// ($XDG_DATA_HOME/brisel, else ~/.local/share/brisel).
std::filesystem::path registryFile();

// The socket of a device object: "\\.\BriselAudioBus0" -> <runtime>/devices/BriselAudioBus0.
// Returns nothing for a path that is not of the form \\.\NAME.
std::optional<std::filesystem::path> deviceSocketPath(std::string_view win32Path);

// The folder of a device interface class: <runtime>/interfaces/{GUID in upper case}.
// Each present interface is an entry in it (a symbolic link to its device socket) whose
// file name is the instance part of its interface path.
std::filesystem::path interfaceClassDir(std::string_view guidInBraces);

// The interface path reported for an instance of a class:
// "\\?\ROOT#BRISELAUDIO#<instance>#{guid}" -- and back. CreateFile on an interface path
// resolves through interfaceSocketPath.
std::string interfacePath(std::string_view instance, std::string_view guidInBraces);
std::optional<std::filesystem::path> interfaceSocketPath(std::string_view interfacePath);

// The socket of a named pipe: "\\.\pipe\NAME" -> <runtime>/pipes/NAME.
std::optional<std::filesystem::path> pipeSocketPath(std::string_view win32Path);

} // namespace brisel::runtime
