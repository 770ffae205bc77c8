// Every value of platform/WindowsValues.h against <windows.h>, at compile
// time; this file is built with warnings as errors.
#include "platform/win32/Win32.h"

#include "platform/WindowsValues.h"

#define ZTR_CHECK_WINDOWS_VALUE(type, name, value)                                                 \
    static_assert((name) == (value), #name " differs from <windows.h>");
ZTR_WINDOWS_VALUES(ZTR_CHECK_WINDOWS_VALUE)
#undef ZTR_CHECK_WINDOWS_VALUE
