/*
 * Gives the ASIO driver its COM identity: it registers the DLL, creates the driver object through
 * a factory table, hands out its IASIO interface and tears it down. The destructor stops streaming
 * and releases buffers before it ends the pipe thread and clears the global pointers to the
 * object. The remaining methods answer simple host queries with fixed results, apart from future,
 * which also records the time code setting.
 */
#include "AsioBrisel.h"

#include "AsioBriselGlobals.h"
#include "asiologic.h"
#include "debugPrint.h"
#include "register.h"
#include "widetext.h"

#include <winuser.h>

#include <cstdio>
#include <new>

using brisel::asio::audioThreadDriver;
using brisel::asio::debugPrint;
using brisel::asio::pipeThreadDriver;

// ---------------------------------------------------------------------------------------
// COM identity

static const WCHAR kFactoryName[] = BRISEL_WIDE("ASIOBRISEL");
// Ties the class id to createDriverObject. The table is static, so the span returned by
// factoryTemplates stays valid after the call.
static const CFactoryTemplate kFactoryTable[] = {
    {kFactoryName, &CLSID_BriselASIO, createDriverObject, nullptr},
};

std::span<const CFactoryTemplate> factoryTemplates() {
    return kFactoryTable;
}

CUnknown* createDriverObject(IUnknown* outer, HRESULT* phr) {
    // The object owns itself from here on; its last release deletes it.
    return new (std::nothrow) AsioBrisel(outer, phr);
}

AsioBrisel::AsioBrisel(IUnknown* outer, HRESULT* phr) : CUnknown("ASIOBRISEL", outer, phr) {}

AsioBrisel::~AsioBrisel() {
    debugPrint("asio destructor called.\n");
    // Streaming ends before the buffers are disposed of, so that audio processing does not outlive
    // the memory it uses.
    stop();
    disposeBuffers();
    sendPanelStatus(0, 0);
    pipeReadTheadClose();
    enter(withoutBuffers());
    // A thread that ended by itself may still hold a handle; nothing may refer to us.
    AsioBrisel* self = this;
    // The pointer is cleared only if it still names this object, so one belonging to another
    // instance survives.
    audioThreadDriver.compare_exchange_strong(self, nullptr);
    // A failed exchange overwrites self with the value it found, so it must be reset before the
    // second comparison.
    self = this;
    pipeThreadDriver.compare_exchange_strong(self, nullptr);
}

HRESULT STDMETHODCALLTYPE AsioBrisel::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    // ASIO hosts ask for the driver interface by the class id itself. The cast selects the IASIO
    // base, whose address can differ from that of the COM base.
    if (ppv != nullptr && IsEqualGUID(riid, CLSID_BriselASIO)) {
        return GetInterface(static_cast<IASIO*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---------------------------------------------------------------------------------------
// Small operations

ASIOError AsioBrisel::getDriverName(char* name) {
    if (name != nullptr) {
        std::snprintf(name, kDriverNameSize, "%s", "Brisel ASIO");
    }
    return ASE_OK;
}

int32_t AsioBrisel::getDriverVersion() {
    return 1;
}

ASIOError AsioBrisel::getErrorMessage(char* string) {
    if (string != nullptr) {
        string[0] = '\0';
    }
    return ASE_OK;
}

ASIOError AsioBrisel::outputReady() {
    // Success tells the host that the driver supports this notification, so it may keep calling
    // it.
    return ASE_OK;
}

ASIOError AsioBrisel::future(int32_t selector, void* /*opt*/) {
    switch (selector) {
    case kAsioEnableTimeCodeRead:
        // The request is remembered even though the answer says the feature is not present.
        readTimeCode = true;
        return ASE_NotPresent;
    case kAsioDisableTimeCodeRead:
        readTimeCode = false;
        return ASE_NotPresent;
    case kAsioSetInputMonitor:
    case kAsioCanInputMonitor:
    case kAsioCanTimeInfo:
    case kAsioCanTimeCode:
        return ASE_NotPresent;
    default:
        // Unknown selectors get a different error from known but unsupported ones.
        return ASE_InvalidParameter;
    }
}

// ---------------------------------------------------------------------------------------
// Exports

namespace {
// Registering and unregistering share these names so that both act on the same entry.
constexpr const char* kModuleName = "BriselASIO.dll";
constexpr const char* kDriverKeyName = "Brisel Audio";

// The format must take exactly one int, which is why the LONG is cast. Longer text is cut to fit
// the buffer, and the call blocks until the box is closed.
void showFailure(const char* format, LONG result, const char* caption) {
    char text[128] = {};
    std::snprintf(text, sizeof text, format, static_cast<int>(result));
    MessageBoxA(nullptr, text, caption, MB_OK);
}
} // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    const LONG rc = brisel::asio::RegisterAsioDriver(CLSID_BriselASIO, kModuleName, kDriverKeyName,
                                                     "Brisel Audio", "Apartment");
    if (rc == 0) {
        return S_OK;
    }
    showFailure("Register Server failed ! (%d)", rc, "Brisel Audio Driver");
    // Any negative HRESULT counts as failure, so the registering tool sees the error as well as
    // the user.
    return -1;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    const LONG rc =
        brisel::asio::UnregisterAsioDriver(CLSID_BriselASIO, kModuleName, kDriverKeyName);
    if (rc == 0) {
        return S_OK;
    }
    showFailure("Unregister Server failed ! (%d)", rc, "ASIO  I/O Driver");
    return -1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    // Nothing is set up per process or thread; returning TRUE lets the load succeed.
    return TRUE;
}
