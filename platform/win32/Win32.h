#pragma once
// The Windows headers for the Windows-only sources. The Windows headers map
// names such as MessageBox and SetWindowText to their ANSI or wide forms by
// macro; those macros would rename our classes' members, so they are undone
// here and the Windows sources call the ...A forms by name.
#include <windows.h>
// After windows.h: the common controls (progress bar) need its types.
#include <commctrl.h>

#undef DrawText
#undef GetWindowText
#undef LoadString
#undef MessageBox
#undef SetWindowText
