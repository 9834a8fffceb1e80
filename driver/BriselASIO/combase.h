#pragma once
// The COM base of the driver: a reference-counted non-delegating unknown with the
// process-wide object count behind DllCanUnloadNow, and the class factory that serves the
// entries of the factory table.

#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <span>

struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// Counts every live COM object of the library (driver objects and class factories).
class CBaseObject {
public:
    explicit CBaseObject(const char* name);
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;
    ~CBaseObject();

    static LONG ObjectsActive() { return objectCount.load(); }
    const char* Name() const { return name_; }

private:
    static inline std::atomic<LONG> objectCount{0};
    const char* name_;
};

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(const char* name, IUnknown* outer, HRESULT* phr);
    virtual ~CUnknown();

    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // The unknown that the object's interfaces forward to: the outer one when aggregated,
    // else the object's own non-delegating unknown.
    IUnknown* GetOwner() const { return owner_; }

protected:
    // Stores the interface, adds a reference through it and answers S_OK.
    static HRESULT GetInterface(IUnknown* iface, void** ppv);

private:
    // The non-delegating unknown as a real IUnknown, so a host may call it as one.
    class View final : public IUnknown {
    public:
        explicit View(CUnknown& self) : self_(self) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return self_.NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return self_.NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return self_.NonDelegatingRelease(); }

    private:
        CUnknown& self_;
    };

    View view_{*this};
    IUnknown* owner_;
    std::atomic<LONG> refCount_{0};
};

using LPFNNewCOMObject = CUnknown* (*)(IUnknown* outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;

    bool IsClassID(REFCLSID clsid) const { return IsEqualGUID(*m_ClsID, clsid); }
    CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

// The library's factory table; the driver defines it.
std::span<const CFactoryTemplate> factoryTemplates();

class CClassFactory final : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate& entry);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

    static bool IsLocked() { return serverLocks.load() > 0; }

private:
    ~CClassFactory() = default;

    static inline std::atomic<LONG> serverLocks{0};
    const CFactoryTemplate& entry_;
    std::atomic<LONG> refCount_{0};
};

// The library's exports; everything else stays inside it. On Windows the module
// definition file names them, undecorated, as hosts and regsvr32 look them up.
#ifdef _WIN32
#define BRISEL_ASIO_EXPORT
#else
#define BRISEL_ASIO_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
BRISEL_ASIO_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                            void** ppv);
BRISEL_ASIO_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow();
}
