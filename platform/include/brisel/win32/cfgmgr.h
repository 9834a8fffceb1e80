#pragma once
// Device interface lists of the configuration manager.

#include "brisel/win32/guid.h"

using CONFIGRET = DWORD;
using RETURN_TYPE = DWORD;
using DEVINSTID_A = CHAR*;
using DEVINSTID_W = WCHAR*;

inline constexpr CONFIGRET CR_SUCCESS = 0x00000000;
inline constexpr CONFIGRET CR_DEFAULT = 0x00000001;
inline constexpr CONFIGRET CR_OUT_OF_MEMORY = 0x00000002;
inline constexpr CONFIGRET CR_INVALID_POINTER = 0x00000003;
inline constexpr CONFIGRET CR_INVALID_FLAG = 0x00000004;
inline constexpr CONFIGRET CR_INVALID_DEVNODE = 0x00000005;
inline constexpr CONFIGRET CR_FAILURE = 0x00000013;
inline constexpr CONFIGRET CR_BUFFER_SMALL = 0x0000001A;
inline constexpr CONFIGRET CR_INVALID_DATA = 0x0000001F;

inline constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_PRESENT = 0x00000000;
inline constexpr ULONG CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES = 0x00000001;

extern "C" {
// The length, in characters, of the list that CM_Get_Device_Interface_ListA returns:
// each present interface path with its terminator, then one more terminator (1 for an
// empty list). An interface is present when its device socket accepts connections.
CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeA(PULONG pulLen, LPGUID InterfaceClassGuid,
                                                    DEVINSTID_A pDeviceID, ULONG ulFlags);
// The interface paths as a double-terminated multi-string, in name order.
// CR_BUFFER_SMALL when BufferLen is too short.
CONFIGRET WINAPI CM_Get_Device_Interface_ListA(LPGUID InterfaceClassGuid, DEVINSTID_A pDeviceID,
                                               PZZSTR Buffer, ULONG BufferLen, ULONG ulFlags);
}
