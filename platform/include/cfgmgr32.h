#pragma once
#include <windows.h>

#include "brisel/win32/cfgmgr.h"
