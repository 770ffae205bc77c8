#pragma once
/* Resource numbers of the dialogs, controls, icons and menu items. The string
   table's numbers are in patching/StringTable.inc. */

/* About box */
#define IDD_ABOUTBOX 100
#define IDC_VERSION_TEXT 1008
#define IDC_NOTICE_TEXT 1009
#define IDC_ABOUT_ICON 1010

/* Main dialog */
#define IDD_PATCH_DIALOG 102
#define IDC_PROGRESS 1000
#define IDC_STATUS_LINE 1002
#define IDC_MESSAGE_LIST 1005
#define IDC_APPLY_PATCH 1006

/* Icons */
#define IDI_PATCH 1
#define IDI_PATCH_ALT 8
#define IDR_MAINFRAME 128

/* System menu */
#define IDM_ABOUTBOX 0x0010
