/*
 * Checks the Windows API calls used for COM: GUID text, result codes, creating objects through the
 * registry and looking up loaded modules. A ComLoader test writes a library path under the
 * server's class id, and createInstanceFromRegistry then finds that entry, loads the library and
 * asks it for an interface. The fixture's TempRuntime is built anew for each test, and the error
 * test relies on starting with no server registered.
 */
#include <windows.h>

#include "brisel/test_runtime.h"
#include "test_server/test_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace {

using brisel::testing::TempRuntime;

TEST(Guids, textIsUpperCaseInBracesAndParsesBack) {
    const GUID clsid = {
        0x4C4C95D3, 0xDAED, 0x4054, {0xAF, 0xAE, 0x0E, 0xE8, 0xA8, 0x16, 0x6D, 0x91}};
    OLECHAR text[39];
    // The count includes the terminator: 32 hex digits, 4 hyphens, 2 braces and the final null
    // make 39. With room for 38 the call below writes no valid text and returns 0.
    ASSERT_EQ(StringFromGUID2(clsid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{4C4C95D3-DAED-4054-AFAE-0EE8A8166D91}");
    EXPECT_EQ(StringFromGUID2(clsid, text, 38), 0);

    CLSID parsed{};
    // Parsing accepts lower case, although formatting always gives upper case.
    ASSERT_EQ(CLSIDFromString(u"{4c4c95d3-daed-4054-afae-0ee8a8166d91}", &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, clsid));
    EXPECT_FALSE(IsEqualGUID(parsed, IID_IUnknown));
}

class MalformedGuid : public ::testing::TestWithParam<const char16_t*> {};

TEST_P(MalformedGuid, isRejected) {
    CLSID parsed{};
    EXPECT_EQ(CLSIDFromString(GetParam(), &parsed), CO_E_CLASSSTRING);
}

// In order: empty text, missing braces, one digit short, a G that is no hex digit, and a plus sign
// where the first hyphen belongs.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedGuid,
                         ::testing::Values(u"", u"4C4C95D3-DAED-4054-AFAE-0EE8A8166D91",
                                           u"{4C4C95D3-DAED-4054-AFAE-0EE8A8166D9}",
                                           u"{4C4C95D3-DAED-4054-AFAE-0EE8A8166D9G}",
                                           u"{4C4C95D3+DAED-4054-AFAE-0EE8A8166D91}"));

// Failure codes have the top bit set and are negative as HRESULT, so they are cast to unsigned
// before the comparison.
TEST(Hresults, codesKeepTheirWindowsBitPatterns) {
    EXPECT_EQ(static_cast<uint32_t>(E_NOINTERFACE), 0x80004002u);
    EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(static_cast<uint32_t>(CLASS_E_CLASSNOTAVAILABLE), 0x80040111u);
    EXPECT_EQ(static_cast<uint32_t>(SELFREG_E_CLASS), 0x80040201u);
    // Error 5 is wrapped as 0x80070005, the same value as E_ACCESSDENIED.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_TRUE(FAILED(E_FAIL));
    // S_FALSE is 1, and any code that is not negative counts as success.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    // HRESULT must be 32 bits wide even where long has 64.
    static_assert(sizeof(HRESULT) == 4 && sizeof(GUID) == 16);
}

class ComLoader : public ::testing::Test {
protected:
    // Registers the test server the way a driver does: its path in lower case.
    void registerServer(const std::string& path) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT,
                                  R"(CLSID\{5E0B1D7A-27C4-4F0E-9B61-3D2A8C1F0A11}\InprocServer32)",
                                  0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size of a REG_SZ value includes its terminator, hence the 1 added to the length.
        ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>(path.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static std::string lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }
    TempRuntime temp;
};

TEST_F(ComLoader, createsAnObjectOfARegisteredServer) {
    // The registered path is in lower case, so loading must work even if the file's real path has
    // capitals.
    registerServer(lower(BRISEL_TEST_SERVER_PATH));
    ITestAnswer* answer = nullptr;
    ASSERT_EQ(brisel::com::createInstanceFromRegistry(CLSID_TestAnswer, IID_ITestAnswer,
                                                      reinterpret_cast<void**>(&answer)),
              S_OK);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->answer(), 42);
    // Zero shows that the caller held the sole reference, so creation leaked none.
    EXPECT_EQ(answer->Release(), 0u);

    IUnknown* unknown = nullptr;
    // The same class is now created through the standard COM calls, which need CoInitialize first
    // and CoUninitialize at the end.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_EQ(CoCreateInstance(CLSID_TestAnswer, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&unknown)),
              S_OK);
    ASSERT_NE(unknown, nullptr);
    unknown->Release();
    CoUninitialize();
}

TEST_F(ComLoader, reportsWhatWentWrong) {
    // Starts as a non-null value so that the check below proves a failed call clears the result.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(brisel::com::createInstanceFromRegistry(CLSID_TestAnswer, IID_ITestAnswer, &object),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);

    // The class is now registered but its file does not exist, which must give a different code
    // and a message on stderr.
    registerServer("/nonexistent/briselasio.dll");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(brisel::com::createInstanceFromRegistry(CLSID_TestAnswer, IID_ITestAnswer, &object),
              CO_E_DLLNOTFOUND);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot load"), std::string::npos);

    // This replaces the bad path. The library loads and the class is found, so the one thing left
    // to fail is the request for an interface the object lacks.
    registerServer(BRISEL_TEST_SERVER_PATH);
    EXPECT_EQ(brisel::com::createInstanceFromRegistry(CLSID_TestAnswer, GUID_NULL, &object),
              E_NOINTERFACE);
}

TEST_F(ComLoader, moduleFindsItsOwnPathAndIsFoundByFileName) {
    HMODULE loaded = LoadLibraryA(BRISEL_TEST_SERVER_PATH);
    ASSERT_NE(loaded, nullptr);
    using ModuleOf = HMODULE (*)();
    using Generic = void (*)();
    // The detour through a plain void function pointer avoids the compiler's warning about casting
    // between unrelated function types.
    auto moduleOf = reinterpret_cast<ModuleOf>(
        reinterpret_cast<Generic>(GetProcAddress(loaded, "testServerModule")));
    ASSERT_NE(moduleOf, nullptr);
    // Runs inside the loaded library, so the handle is the one the module finds for itself.
    HMODULE self = moduleOf();
    EXPECT_EQ(self, loaded);
    EXPECT_EQ(GetModuleHandleA("briselTESTserver.dll"), loaded) << "file names ignore case";
    EXPECT_EQ(GetModuleHandleA("BriselASIO.dll"), nullptr);

    char path[4096];
    const DWORD length = GetModuleFileNameA(self, path, sizeof(path));
    EXPECT_EQ(std::string(path, length), BRISEL_TEST_SERVER_PATH);
    char shortBuffer[8];
    // A buffer of 8 holds 7 characters and the terminator. The call returns the buffer size, not
    // the text length, and the last error tells that the path was cut.
    EXPECT_EQ(GetModuleFileNameA(self, shortBuffer, sizeof(shortBuffer)), 8u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::string(shortBuffer), std::string(BRISEL_TEST_SERVER_PATH).substr(0, 7));
    EXPECT_EQ(GetProcAddress(loaded, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // GetModuleHandleA adds no reference, so one FreeLibrary balances the one load.
    EXPECT_TRUE(FreeLibrary(loaded));
}

} // namespace
