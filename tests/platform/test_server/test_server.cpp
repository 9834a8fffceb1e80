// A minimal in-process server: one class whose objects answer 42.

#include <windows.h>

#include "test_server.h"

#include <atomic>
#include <memory>

namespace {

// Counts Answerer objects from constructor to destructor; DllCanUnloadNow reads it. Atomic, so
// objects may come and go on several threads.
std::atomic<int> liveObjects{0};

class Answerer final : public ITestAnswer {
public:
    Answerer() { ++liveObjects; }
    ~Answerer() { --liveObjects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITestAnswer)) {
            *object = static_cast<ITestAnswer*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because references_ is gone once the object deletes itself.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    LONG STDMETHODCALLTYPE answer() override { return 42; }

private:
    // Starts at zero: the QueryInterface call in CreateInstance takes the first reference, so a
    // new object reaches its caller with exactly one.
    std::atomic<ULONG> references_{0};
};

// The one factory is a static object that is never deleted, so its reference counts are constants
// and QueryInterface need not call AddRef.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (outer) {
            *object = nullptr;
            return CLASS_E_NOAGGREGATION;
        }
        // The unique_ptr owns the object until QueryInterface succeeds. For an unsupported riid it
        // deletes the object, and liveObjects drops back.
        auto answerer = std::make_unique<Answerer>();
        const HRESULT result = answerer->QueryInterface(riid, object);
        if (SUCCEEDED(result)) {
            answerer.release(); // owned by its references now
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

} // namespace

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!IsEqualCLSID(rclsid, CLSID_TestAnswer)) {
        *ppv = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
    return liveObjects.load() == 0 ? S_OK : S_FALSE;
}

extern "C" HMODULE testServerModule() {
    return brisel::module::handleOf(reinterpret_cast<const void*>(&testServerModule));
}
