/*
 * Makes a fresh temporary folder and points two environment variables at paths inside it, keeping
 * their old values for the destructor to put back. The environment belongs to the whole process,
 * so create and destroy the object while no other thread uses it, and end nested objects in
 * reverse order.
 */
#pragma once
// Gives a test its own runtime folder and registry hive, so tests run in parallel and
// never touch the user's. The environment is restored when the object goes away.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace brisel::testing {

class TempRuntime {
public:
    TempRuntime() : TempRuntime(std::nullopt) {}
    // A runtime folder whose path is exactly `runtimeLength` bytes long.
    explicit TempRuntime(std::size_t runtimeLength)
        : TempRuntime(std::optional<std::size_t>(runtimeLength)) {}
    TempRuntime(const TempRuntime&) = delete;
    TempRuntime& operator=(const TempRuntime&) = delete;
    ~TempRuntime() {
        restore("BRISEL_RUNTIME_DIR", savedRuntime_);
        restore("BRISEL_REGISTRY", savedRegistry_);
        std::error_code ignored;
        // The error code overload reports a failed removal without throwing out of the destructor.
        std::filesystem::remove_all(root_, ignored);
    }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path runtimeDir() const { return runtime_; }
    std::filesystem::path registryFile() const { return root_ / "registry.json"; }

private:
    explicit TempRuntime(std::optional<std::size_t> runtimeLength) {
        std::string pattern = (std::filesystem::temp_directory_path() / "brisel-test-XXXXXX");
        // mkdtemp writes the chosen name over the X characters, so pattern holds the real folder
        // afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
        // Only the path is set; the folder itself is not created here.
        runtime_ = root_ / "run";
        if (runtimeLength) {
            const std::size_t prefix = root_.native().size() + 1;
            if (*runtimeLength <= prefix) {
                // A constructor that throws gets no destructor call, so the new folder is removed
                // by hand.
                std::filesystem::remove(root_);
                throw std::runtime_error("the temporary folder is longer than the runtime folder");
            }
            // A 23-byte root plus the slash makes a prefix of 24, so a length of 100 takes 76
            // letters.
            runtime_ = root_ / std::string(*runtimeLength - prefix, 'r');
        }
        save("BRISEL_RUNTIME_DIR", savedRuntime_);
        save("BRISEL_REGISTRY", savedRegistry_);
        ::setenv("BRISEL_RUNTIME_DIR", runtimeDir().c_str(), 1);
        ::setenv("BRISEL_REGISTRY", registryFile().c_str(), 1);
    }

    // An unset variable leaves the slot empty, which makes restore unset it again instead of
    // setting it to an empty string.
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name)) {
            slot = value;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::filesystem::path root_;
    std::filesystem::path runtime_;
    std::optional<std::string> savedRuntime_;
    std::optional<std::string> savedRegistry_;
};

} // namespace brisel::testing
