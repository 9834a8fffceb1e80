#pragma once
// How a test starts a program of its own build (the test host, a fresh copy of the test
// program). Where the kernel runs no 32-bit programs, the 32-bit build's tests run under
// an emulator, and a program they start must go through the same one: the kernel would
// refuse it, and /proc/self/exe names the emulator, not the test program.

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#ifndef BRISEL_TEST_EMULATOR
#define BRISEL_TEST_EMULATOR ""
#endif

namespace brisel::testing {

// The emulator command this build's programs run under (words split by spaces), or none.
inline std::vector<std::string> emulatorWords() {
    std::vector<std::string> words;
    std::istringstream in(BRISEL_TEST_EMULATOR);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// The shell command line that starts `program` (followed by its arguments).
inline std::string programCommand(const std::string& program) {
    std::string command;
    for (const auto& word : emulatorWords()) {
        command += word + " ";
    }
    return command + program;
}

// This test program's file. Under the emulator the kernel's link names the emulator, but
// the emulator answers the program's own reading of the link with the program's file.
inline std::string ownProgram() {
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// `program` with its arguments (argument 0 excluded) as the emulator, if any, runs it,
// made ready before a fork so the child has nothing left to allocate.
class ProgramExec {
public:
    ProgramExec(const std::string& program, const std::vector<std::string>& arguments)
        : words_(emulatorWords()) {
        words_.push_back(program);
        words_.insert(words_.end(), arguments.begin(), arguments.end());
        for (auto& word : words_) {
            argv_.push_back(word.data());
        }
        argv_.push_back(nullptr);
    }
    ProgramExec(const ProgramExec&) = delete;
    ProgramExec& operator=(const ProgramExec&) = delete;

    // Replaces this process with the program; comes back only when that fails.
    void exec() const { ::execv(argv_[0], argv_.data()); }

private:
    std::vector<std::string> words_;
    std::vector<char*> argv_;
};

} // namespace brisel::testing
