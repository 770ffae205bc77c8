#pragma once
// Window messages, notification codes and flags of the Windows API that the
// dialog layer and the dialogs use. Guarded like WindowsConstants.h, so that a
// translation unit that includes the Windows headers first keeps theirs.
#ifndef WM_PAINT
#define WM_PAINT 0x000F
#endif
#ifndef WM_ICONERASEBKGND
#define WM_ICONERASEBKGND 0x0027
#endif
#ifndef WM_QUERYDRAGICON
#define WM_QUERYDRAGICON 0x0037
#endif
#ifndef WM_SETICON
#define WM_SETICON 0x0080
#endif
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110
#endif
#ifndef WM_COMMAND
#define WM_COMMAND 0x0111
#endif
#ifndef WM_SYSCOMMAND
#define WM_SYSCOMMAND 0x0112
#endif
#ifndef EM_LIMITTEXT
#define EM_LIMITTEXT 0x00C5
#endif
#ifndef STM_SETICON
#define STM_SETICON 0x0170
#endif
#ifndef BN_CLICKED
#define BN_CLICKED 0
#endif
#ifndef ICON_SMALL
#define ICON_SMALL 0
#endif
#ifndef ICON_BIG
#define ICON_BIG 1
#endif
#ifndef SM_CXICON
#define SM_CXICON 11
#endif
#ifndef SM_CYICON
#define SM_CYICON 12
#endif
#ifndef MF_STRING
#define MF_STRING 0x00000000L
#endif
#ifndef MF_SEPARATOR
#define MF_SEPARATOR 0x00000800L
#endif
#ifndef SC_CLOSE
#define SC_CLOSE 0xF060
#endif
#ifndef HELP_CONTEXT
#define HELP_CONTEXT 0x0001L
#endif

// The framework's Help command, and the base of the help contexts of dialog
// templates (context = base + template number).
#define ID_HELP 0xE146
#define HID_BASE_RESOURCE 0x00020000UL
