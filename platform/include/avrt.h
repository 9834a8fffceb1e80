#pragma once
#include <windows.h>

#include "brisel/win32/avrt.h"
