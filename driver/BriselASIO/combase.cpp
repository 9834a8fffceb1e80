/*
 * Creates, counts and destroys the library's COM objects. A host enters through DllGetClassObject,
 * which finds the class in the factory table and returns a CClassFactory for it; that factory's
 * CreateInstance then builds the object and queries it for the requested interface. Reference
 * counts start at zero, so whoever creates an object must take the first reference. The
 * process-wide object count and the server locks together decide what DllCanUnloadNow answers.
 */
#include "combase.h"

#include <new>

CBaseObject::CBaseObject(const char* name) : name_(name) {
    ++objectCount;
}

CBaseObject::~CBaseObject() {
    --objectCount;
}

// The outer unknown is stored without a reference: in COM aggregation it outlives the inner
// object, and counting it would form a cycle that never ends.
CUnknown::CUnknown(const char* name, IUnknown* outer, HRESULT* /*phr*/)
    : CBaseObject(name), owner_(outer != nullptr ? outer : &view_) {}

CUnknown::~CUnknown() = default;

HRESULT STDMETHODCALLTYPE CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown)) {
        // Handing out view_ rather than the owner keeps this reference on the object's own count,
        // even when it is aggregated.
        return GetInterface(&view_, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++refCount_);
}

ULONG STDMETHODCALLTYPE CUnknown::NonDelegatingRelease() {
    // The result of the atomic decrement is kept in a local; reading the count again could see
    // another thread's change.
    const LONG left = --refCount_;
    if (left == 0) {
        // A COM object owns itself: the last release ends it. The count is parked above
        // zero so that references taken and dropped by the destructor cannot recurse.
        refCount_ = 1;
        delete this;
        return 0;
    }
    // A negative count is reported as 0, since the cast to ULONG would turn it into a huge number.
    return static_cast<ULONG>(left > 0 ? left : 0);
}

HRESULT CUnknown::GetInterface(IUnknown* iface, void** ppv) {
    *ppv = iface;
    iface->AddRef();
    return S_OK;
}

// The entry is held by reference, so the factory table must outlive every factory.
CClassFactory::CClassFactory(const CFactoryTemplate& entry)
    : CBaseObject("Class factory"), entry_(entry) {}

HRESULT STDMETHODCALLTYPE CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE CClassFactory::AddRef() {
    return static_cast<ULONG>(++refCount_);
}

ULONG STDMETHODCALLTYPE CClassFactory::Release() {
    const LONG left = --refCount_;
    if (left == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left > 0 ? left : 0);
}

HRESULT STDMETHODCALLTYPE CClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // An aggregating outer object may only ask for the inner unknown.
    if (outer != nullptr && !IsEqualGUID(riid, IID_IUnknown)) {
        return E_NOINTERFACE;
    }
    HRESULT hr = S_OK;
    CUnknown* object = entry_.CreateInstance(outer, &hr);
    if (object == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Holding a reference across the query keeps a failed query from leaking the object
    // and lets a successful one hand out the only remaining reference.
    object->NonDelegatingAddRef();
    // If construction reported an error, the query is skipped, ppv stays null and the release
    // below takes the count from 1 to 0, destroying the object. After a successful query the count
    // goes from 2 to 1.
    if (SUCCEEDED(hr)) {
        hr = object->NonDelegatingQueryInterface(riid, ppv);
    }
    object->NonDelegatingRelease();
    return hr;
}

HRESULT STDMETHODCALLTYPE CClassFactory::LockServer(BOOL lock) {
    // Locks are counted, so each lock needs its own unlock before the library may unload.
    if (lock) {
        ++serverLocks;
    } else {
        --serverLocks;
    }
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Checked before the table is searched, so an unsupported interface gives E_NOINTERFACE even
    // when the class is unknown too.
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (const CFactoryTemplate& entry : factoryTemplates()) {
        if (!entry.IsClassID(rclsid)) {
            continue;
        }
        auto* factory = new (std::nothrow) CClassFactory(entry);
        if (factory == nullptr) {
            return E_OUTOFMEMORY;
        }
        // This first reference belongs to the caller, whose Release deletes the factory.
        factory->AddRef();
        *ppv = static_cast<IClassFactory*>(factory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // Factories are counted as objects as well, so a host holding just a factory already keeps the
    // library loaded.
    return (CBaseObject::ObjectsActive() == 0 && !CClassFactory::IsLocked()) ? S_OK : S_FALSE;
}
