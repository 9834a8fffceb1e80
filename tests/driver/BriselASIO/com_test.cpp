// COM identity, reference counting, the small IASIO operations and registration.

#include "asio_test_support.h"
#include "brisel/child_process.h"
#include "brisel/test_runtime.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

using brisel::asio::testing::Driver;

// Names neither a class nor an interface of the driver, so each request for it has to be refused.
constexpr GUID kOtherGuid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// The error tells what was unknown: a foreign class gives CLASS_E_CLASSNOTAVAILABLE, a foreign
// interface of the right class E_NOINTERFACE. The last check speaks for the whole library, so it
// also needs objects made earlier in this process to have been released.
TEST(DriverIdentity, classFactoryServesOnlyTheDriverClass) {
    // Starts non-null, so the null check below proves that the refused call cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(kOtherGuid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DllGetClassObject(CLSID_BriselASIO, kOtherGuid, &object), E_NOINTERFACE);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        DllGetClassObject(CLSID_BriselASIO, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a live factory keeps the library";
    EXPECT_EQ(factory->CreateInstance(nullptr, kOtherGuid, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a failed creation leaves no object behind";
}

// The class ID doubles as the interface ID, which is how ASIO hosts ask for a driver. The counts
// build on the single reference that Driver holds, so one more query or release in between shifts
// the numbers after it.
TEST(DriverIdentity, queryInterfaceHandsOutIasioForTheClsidOnly) {
    Driver driver;
    ASSERT_NE(driver.get(), nullptr);
    IASIO* again = nullptr;
    ASSERT_EQ(driver->QueryInterface(CLSID_BriselASIO, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, driver.get());
    // One reference from creation, one from the query: the count shows in AddRef/Release.
    EXPECT_EQ(driver->AddRef(), 3u);
    EXPECT_EQ(driver->Release(), 2u);
    EXPECT_EQ(again->Release(), 1u);

    IUnknown* unknown = nullptr;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    ASSERT_NE(unknown, nullptr);
    // The plain IUnknown has an address of its own but leads back to the same IASIO pointer and
    // shares its count: the two queries raise it from 1 to 3, the two releases bring it back to 1.
    EXPECT_NE(static_cast<void*>(unknown), static_cast<void*>(driver.get()));
    IASIO* throughUnknown = nullptr;
    ASSERT_EQ(unknown->QueryInterface(CLSID_BriselASIO, reinterpret_cast<void**>(&throughUnknown)),
              S_OK);
    EXPECT_EQ(throughUnknown, driver.get());
    throughUnknown->Release();
    EXPECT_EQ(unknown->Release(), 1u);

    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(driver->QueryInterface(kOtherGuid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

// An object, a factory and a server lock can each keep the library. They are dropped one after the
// other here, and the inner scope makes sure that Driver is gone before the final check.
TEST(DriverIdentity, lastReleaseDestroysTheObjectAndLetsTheLibraryGo) {
    {
        Driver driver;
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        IClassFactory* factory = nullptr;
        // Asked for as IUnknown but used through IClassFactory, so both requests have to yield the
        // same interface pointer.
        ASSERT_EQ(
            DllGetClassObject(CLSID_BriselASIO, IID_IUnknown, reinterpret_cast<void**>(&factory)),
            S_OK);
        // The lock belongs to the library, not to this factory: it survives the release below and
        // is undone through a factory fetched anew.
        factory->LockServer(TRUE);
        factory->Release();
        // From here only the lock is left. release() also nulls the pointer, so the destructor
        // does not release a second time.
        driver.release();
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "a server lock keeps the library";
        ASSERT_EQ(DllGetClassObject(CLSID_BriselASIO, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
                  S_OK);
        factory->LockServer(FALSE);
        factory->Release();
    }
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(DriverSmallOperations, nameVersionAndEmptyErrorText) {
    Driver driver;
    char name[32];
    // With the array filled, the comparison passes only if the driver writes the terminator too.
    std::memset(name, 'x', sizeof name);
    driver->getDriverName(name);
    EXPECT_STREQ(name, "Brisel ASIO");
    EXPECT_EQ(driver->getDriverVersion(), 1);
    EXPECT_EQ(driver->outputReady(), ASE_OK);

    brisel::testing::TempRuntime runtime; // no device: the next call fails
    int32_t a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(driver->getBufferSize(&a, &b, &c, &d), ASE_HWMalfunction);
    // Provokes an error first, so the empty message below is the answer after a failure and not
    // merely the initial state.
    char message[124];
    std::memset(message, 'x', sizeof message);
    driver->getErrorMessage(message);
    EXPECT_EQ(message[0], '\0');
}

// One selector for future() and the error it has to give; no row expects success.
struct FutureCase {
    int32_t selector;
    ASIOError result;
};

class DriverFuture : public ::testing::TestWithParam<FutureCase> {};

// Needs no device: the answer depends on the selector alone, and option is there only to pass a
// valid pointer.
TEST_P(DriverFuture, answersEachSelector) {
    Driver driver;
    int option = 0;
    EXPECT_EQ(driver->future(GetParam().selector, &option), GetParam().result);
}

// Selectors fall into two groups. Time code, input monitor and the matching "can" queries give
// ASE_NotPresent; transport, gain and meter give ASE_InvalidParameter, the same as the unknown
// selectors 0 and -1.
INSTANTIATE_TEST_SUITE_P(Selectors, DriverFuture,
                         ::testing::Values(FutureCase{0, ASE_InvalidParameter},
                                           FutureCase{kAsioEnableTimeCodeRead, ASE_NotPresent},
                                           FutureCase{kAsioDisableTimeCodeRead, ASE_NotPresent},
                                           FutureCase{kAsioSetInputMonitor, ASE_NotPresent},
                                           FutureCase{kAsioTransport, ASE_InvalidParameter},
                                           FutureCase{kAsioSetInputGain, ASE_InvalidParameter},
                                           FutureCase{kAsioGetOutputMeter, ASE_InvalidParameter},
                                           FutureCase{kAsioCanInputMonitor, ASE_NotPresent},
                                           FutureCase{kAsioCanTimeInfo, ASE_NotPresent},
                                           FutureCase{kAsioCanTimeCode, ASE_NotPresent},
                                           FutureCase{kAsioCanTransport, ASE_InvalidParameter},
                                           FutureCase{-1, ASE_InvalidParameter}),
                         [](const auto& info) { return "selector" + std::to_string(info.index); });

// ---- registration

std::optional<std::string> registryText(HKEY root, const std::string& key, const char* name) {
    HKEY handle = nullptr;
    // A missing key and a missing value both end as nullopt, so comparing the result with a text
    // fails cleanly in either case. A null name reads the key's default value.
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    char value[1024] = {};
    // One byte is held back, so the zero-filled array stays terminated even if the stored text
    // comes without its own terminator.
    DWORD size = sizeof value - 1;
    DWORD type = 0;
    const LONG rc =
        RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    // Closed before the result is looked at, so neither return path leaks the handle.
    RegCloseKey(handle);
    if (rc != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::string(value);
}

// Any failure to open counts as absence, whatever its cause.
bool keyExists(HKEY root, const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

// Relative to HKEY_CLASSES_ROOT, while kDriverKey is relative to HKEY_LOCAL_MACHINE. The GUID text
// has to match CLSID_BriselASIO, by which the registration test creates the driver from these
// keys.
constexpr const char* kClassKey = "CLSID\\{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}";
constexpr const char* kDriverKey = "SOFTWARE\\ASIO\\Brisel Audio";

// The library as hosts load it, with its own exports.
class LoadedLibrary {
public:
    // RTLD_NOW resolves the symbols at load time, so an unresolved function shows in loaded() and
    // not in the middle of a later call.
    explicit LoadedLibrary(const std::string& path) : handle_(::dlopen(path.c_str(), RTLD_NOW)) {}
    ~LoadedLibrary() {
        if (handle_ != nullptr) {
            ::dlclose(handle_);
        }
    }
    bool loaded() const { return handle_ != nullptr; }
    // For exports that take no arguments. A missing export gives E_FAIL, which differs from the -1
    // of a refused registration, so the two cannot be confused. Check loaded() before calling.
    HRESULT call(const char* name) const {
        using Export = HRESULT(STDAPICALLTYPE*)();
        auto function = reinterpret_cast<Export>(::dlsym(handle_, name));
        return function != nullptr ? function() : E_FAIL;
    }

private:
    void* handle_;
};

// Follows the round trip: register, read the keys back, create a driver through them, unregister.
// The parent key SOFTWARE\ASIO has to survive, as other drivers register beneath it.
TEST(DriverRegistration, registerWritesTheClassAndDriverKeysAndUnregisterRemovesThem) {
    // Comes before the library, so the registry file it supplies is in place for the whole test
    // and outlives the loaded library.
    brisel::testing::TempRuntime runtime;
    LoadedLibrary library(BRISEL_ASIO_DLL);
    ASSERT_TRUE(library.loaded()) << ::dlerror();
    ASSERT_EQ(library.call("DllRegisterServer"), S_OK);

    // The driver stores its path resolved and in lower case, so the expectation gets the same
    // treatment. The cast to unsigned char is needed because tolower is undefined for negative
    // char values.
    std::string expectedPath = std::filesystem::canonical(BRISEL_ASIO_DLL).string();
    for (char& ch : expectedPath) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    EXPECT_EQ(registryText(HKEY_CLASSES_ROOT, kClassKey, nullptr), "Brisel Audio");
    const std::string inproc = std::string(kClassKey) + "\\InprocServer32";
    EXPECT_EQ(registryText(HKEY_CLASSES_ROOT, inproc, nullptr), expectedPath);
    EXPECT_EQ(registryText(HKEY_CLASSES_ROOT, inproc, "ThreadingModel"), "Apartment");
    EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, kDriverKey, "CLSID"),
              "{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}");
    EXPECT_EQ(registryText(HKEY_LOCAL_MACHINE, kDriverKey, "Description"), "Brisel Audio");

    // Hosts create the driver from these keys.
    IASIO* asio = nullptr;
    // Takes the library's path from InprocServer32, so this fails if the keys look right but lead
    // nowhere.
    ASSERT_EQ(brisel::com::createInstanceFromRegistry(CLSID_BriselASIO, CLSID_BriselASIO,
                                                      reinterpret_cast<void**>(&asio)),
              S_OK);
    char name[32] = {};
    asio->getDriverName(name);
    EXPECT_STREQ(name, "Brisel ASIO");
    // Has to happen while the library is loaded, since the object's code lives in it.
    asio->Release();

    ASSERT_EQ(library.call("DllUnregisterServer"), S_OK);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kDriverKey));
    EXPECT_TRUE(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO")) << "only our own key goes";
}

// A hand-edited hive with a member of the wrong type used to fail halfway with a raw
// library message, the class keys already written.
TEST(DriverRegistration, registrationIntoAHiveOfTheWrongShapeWritesNothing) {
    brisel::testing::TempRuntime runtime;
    // HKEY_CLASSES_ROOT is well formed and could take the class keys; only ASIO further down has
    // an array where an object belongs. That makes a write that stops halfway possible, and so
    // detectable.
    const std::string hive =
        R"({"HKEY_CLASSES_ROOT":{"keys":{}},"HKEY_LOCAL_MACHINE":{"keys":{"SOFTWARE":)"
        R"({"keys":{"ASIO":{"keys":["not","keys"]}}}}}})";
    {
        // The inner scope closes the stream, so the text is on disk before the library reads it.
        std::ofstream out(runtime.registryFile());
        out << hive;
    }
    LoadedLibrary library(BRISEL_ASIO_DLL);
    ASSERT_TRUE(library.loaded()) << ::dlerror();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(library.call("DllRegisterServer"), -1);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("is not a valid hive (HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO has "
                               "\"keys\" that are not an object); it is left as it is"),
              std::string::npos)
        << diagnostics;
    // Compared as raw text: even rewriting the same content in another format would fail.
    std::ifstream in(runtime.registryFile());
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, hive);
}

// Registration finds the library by its module name in the process, so whether it fails
// depends on what the process loaded before: the test runs itself in a fresh process.
constexpr const char* kFreshProcess = "BRISEL_ASIO_TEST_FRESH_PROCESS";

// Reruns the current test alone, with the marker variable set, and returns its exit code: 0 when
// it passed, 127 when the program could not be started, -1 when a signal ended it.
int runThisTestInAFreshProcess() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    // Built before the fork, so the child only has to set the marker and start the program.
    const brisel::testing::ProgramExec fresh(brisel::testing::ownProgram(),
                                             {filter, "--gtest_brief=1"});
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv(kFreshProcess, "1", 1);
        // Returns only on failure. _exit then ends the child without running the exit handlers it
        // inherited from the parent.
        fresh.exec();
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DriverRegistration, registerUnderAnotherFileNameFailsWithMessageBox) {
    // Without the marker this is the outer run, which only starts the inner one and reports its
    // result. The marker keeps the inner run from starting yet another.
    if (std::getenv(kFreshProcess) == nullptr) {
        EXPECT_EQ(runThisTestInAFreshProcess(), 0) << "the test in a fresh process failed";
        return;
    }
    brisel::testing::TempRuntime runtime;
    // This test program holds the driver's code, but no module named BriselASIO.dll.
    brisel::shell::clearRecord();
    EXPECT_EQ(DllRegisterServer(), -1);
    EXPECT_EQ(DllUnregisterServer(), -1);
    const auto boxes = brisel::shell::record().messageBoxes;
    // An assertion, because the lines below index both entries. The boxes are in call order:
    // registration first, then unregistration.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Register Server failed ! (-101)");
    EXPECT_EQ(boxes[0].caption, "Brisel Audio Driver");
    EXPECT_EQ(boxes[0].type, MB_OK);
    EXPECT_EQ(boxes[1].text, "Unregister Server failed ! (-101)");
    EXPECT_EQ(boxes[1].caption, "ASIO  I/O Driver");
    EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, kDriverKey));

    // The same library copied under another name refuses too.
    const auto copy = runtime.root() / "OtherName.dll";
    // The bytes are identical, so only the file name can be the reason for the refusal.
    std::filesystem::copy_file(BRISEL_ASIO_DLL, copy);
    LoadedLibrary renamed(copy.string());
    ASSERT_TRUE(renamed.loaded());
    EXPECT_EQ(renamed.call("DllRegisterServer"), -1);
    EXPECT_FALSE(keyExists(HKEY_CLASSES_ROOT, kClassKey));
}

// The return value matters for DLL_PROCESS_ATTACH above all: FALSE there makes Windows give up
// loading the library.
TEST(DriverExports, dllMainAnswersTrueForEveryReason) {
    for (DWORD reason :
         {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
        EXPECT_EQ(DllMain(nullptr, reason, nullptr), TRUE);
    }
}

} // namespace
