#pragma once
// The interface of the test server (test_server.cpp).

#include <windows.h>

// {5E0B1D7A-27C4-4F0E-9B61-3D2A8C1F0A11}
DEFINE_GUID(CLSID_TestAnswer, 0x5E0B1D7A, 0x27C4, 0x4F0E, 0x9B, 0x61, 0x3D, 0x2A, 0x8C, 0x1F, 0x0A,
            0x11);
// {5E0B1D7A-27C4-4F0E-9B61-3D2A8C1F0A12}
DEFINE_GUID(IID_ITestAnswer, 0x5E0B1D7A, 0x27C4, 0x4F0E, 0x9B, 0x61, 0x3D, 0x2A, 0x8C, 0x1F, 0x0A,
            0x12);

struct ITestAnswer : IUnknown {
    virtual LONG STDMETHODCALLTYPE answer() = 0;
};
