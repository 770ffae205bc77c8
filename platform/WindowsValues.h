#pragma once
// The types and values of the Windows API that the portable logic passes
// through the platform interfaces, by their Windows names, listed once.
// platform/win32/WindowsValuesCheck.cpp checks every value against
// <windows.h>. A source that has included <windows.h> takes the values from
// there and this list declares none of them; one that includes <windows.h>
// after this header sees that header's macros from then on. Either way the
// order of the includes does not matter.

// Identical to the Windows headers' own definitions, so both may be seen.
typedef int BOOL;
typedef unsigned int UINT;

// VALUE(type, name, value)
#define ZTR_WINDOWS_VALUES(VALUE)                                                                  \
    VALUE(BOOL, FALSE, 0)                                                                          \
    VALUE(BOOL, TRUE, 1)                                                                           \
    /* message boxes and dialog results */                                                         \
    VALUE(UINT, MB_OK, 0x00000000)                                                                 \
    VALUE(UINT, MB_ICONHAND, 0x00000010)                                                           \
    VALUE(UINT, MB_ICONEXCLAMATION, 0x00000030)                                                    \
    VALUE(int, IDOK, 1)                                                                            \
    VALUE(int, IDCANCEL, 2)                                                                        \
    /* window messages, notifications and their arguments */                                       \
    VALUE(UINT, WM_PAINT, 0x000F)                                                                  \
    VALUE(UINT, WM_ICONERASEBKGND, 0x0027)                                                         \
    VALUE(UINT, WM_QUERYDRAGICON, 0x0037)                                                          \
    VALUE(UINT, WM_SETICON, 0x0080)                                                                \
    VALUE(UINT, WM_INITDIALOG, 0x0110)                                                             \
    VALUE(UINT, WM_COMMAND, 0x0111)                                                                \
    VALUE(UINT, WM_SYSCOMMAND, 0x0112)                                                             \
    VALUE(UINT, EM_LIMITTEXT, 0x00C5)                                                              \
    VALUE(UINT, STM_SETICON, 0x0170)                                                               \
    VALUE(int, BN_CLICKED, 0)                                                                      \
    VALUE(int, ICON_SMALL, 0)                                                                      \
    VALUE(int, ICON_BIG, 1)                                                                        \
    VALUE(int, SM_CXICON, 11)                                                                      \
    VALUE(int, SM_CYICON, 12)                                                                      \
    VALUE(UINT, MF_STRING, 0x00000000)                                                             \
    VALUE(UINT, MF_SEPARATOR, 0x00000800)                                                          \
    VALUE(UINT, SC_CLOSE, 0xF060)                                                                  \
    VALUE(UINT, HELP_CONTEXT, 0x0001)                                                              \
    /* registry, system errors and the open-file dialog */                                         \
    VALUE(unsigned long, KEY_ALL_ACCESS, 0xF003F)                                                  \
    VALUE(long, ERROR_SUCCESS, 0)                                                                  \
    VALUE(long, ERROR_FILE_NOT_FOUND, 2)                                                           \
    VALUE(long, ERROR_MORE_DATA, 234)                                                              \
    VALUE(unsigned long, OFN_OVERWRITEPROMPT, 0x00000002)                                          \
    VALUE(unsigned long, OFN_HIDEREADONLY, 0x00000004)                                             \
    VALUE(unsigned long, OFN_PATHMUSTEXIST, 0x00000800)                                            \
    VALUE(unsigned long, OFN_FILEMUSTEXIST, 0x00001000)

#ifndef _WINDOWS_
#define ZTR_DECLARE_WINDOWS_VALUE(type, name, value) inline constexpr type name = value;
ZTR_WINDOWS_VALUES(ZTR_DECLARE_WINDOWS_VALUE)
#undef ZTR_DECLARE_WINDOWS_VALUE
#endif

// The framework's Help command, and the base of the help contexts of dialog
// templates (context = base + template number): the framework's values, not
// the Windows headers'.
inline constexpr UINT ID_HELP = 0xE146;
inline constexpr unsigned long HID_BASE_RESOURCE = 0x00020000UL;
