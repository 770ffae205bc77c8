/*
 * Runs modal dialogs on the Windows dialog manager and gives them the USER32 services they need.
 * runModal passes the address of the CDialog through DialogBoxParamA to DialogProcedure, which
 * keeps it in the window's DWLP_USER slot and sends messages on to DispatchDialogMessage. The
 * value given to endDialog comes back as the result of runModal. Handles are opaque to the callers
 * and are cast back to their Win32 types for the system calls.
 */
#include "platform/win32/Win32DialogOps.h"
#include "platform/Dialog.h"
#include "platform/win32/Win32.h"
#include <vector>

namespace platform {

namespace {

HWND Hwnd(WindowHandle window) {
    return static_cast<HWND>(window);
}

Rect FromRECT(const RECT& rect) {
    return {static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right),
            static_cast<int>(rect.bottom)};
}

// Messages whose result a dialog procedure returns itself instead of through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
    switch (message) {
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        return true;
    // For other messages the dialog manager takes the return value as handled or not, and reads
    // the result from DWLP_MSGRESULT.
    default:
        return false;
    }
}

// One procedure for every dialog: WM_INITDIALOG brings the CDialog, which is
// kept with the window and gets every later message.
INT_PTR CALLBACK DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        // Stored before the lookup below, so that WM_INITDIALOG itself already reaches the dialog,
        // with m_hWnd set for its handlers.
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        dialog->m_hWnd = window;
    }
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrA(window, DWLP_USER));
    if (!dialog) {
        return FALSE; // messages before WM_INITDIALOG, such as WM_SETFONT
    }
    // The last message a window gets. The slot is cleared, but the local pointer still serves this
    // one dispatch.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(window, DWLP_USER, 0);
    }
    intptr_t result = 0;
    // FALSE leaves the message to the dialog manager's default handling.
    if (!DispatchDialogMessage(*dialog, message, wParam, lParam, result)) {
        return FALSE;
    }
    if (ReturnsResultDirectly(message)) {
        return result;
    }
    // A handled message with result 0 stores 0 here and still returns TRUE; returning the 0 itself
    // would mean "not handled".
    SetWindowLongPtrA(window, DWLP_MSGRESULT, result);
    return TRUE;
}

} // namespace

// Blocks until the dialog ends, so the window's pointer to `dialog` stays valid throughout. The
// result is -1 if the dialog could not be created.
int Win32DialogOps::runModal(CDialog& dialog, WindowHandle owner) {
    const INT_PTR result =
        DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog.templateId()),
                        Hwnd(owner), DialogProcedure, reinterpret_cast<LPARAM>(&dialog));
    return static_cast<int>(result);
}

void Win32DialogOps::endDialog(WindowHandle dialog, int result) {
    // Only marks the dialog as ended: the window is destroyed after the dialog procedure has
    // returned, so a handler may finish its work after this call.
    EndDialog(Hwnd(dialog), result);
}

WindowHandle Win32DialogOps::dialogItem(WindowHandle dialog, int id) {
    return GetDlgItem(Hwnd(dialog), id);
}

intptr_t Win32DialogOps::sendMessage(WindowHandle window, unsigned message, uintptr_t wParam,
                                     intptr_t lParam) {
    return SendMessageA(Hwnd(window), message, wParam, lParam);
}

std::string Win32DialogOps::windowText(WindowHandle window) {
    // The extra byte holds the terminating zero, and gives an empty text a buffer of one byte
    // instead of none.
    std::vector<char> text(static_cast<std::size_t>(GetWindowTextLengthA(Hwnd(window))) + 1);
    const int length = GetWindowTextA(Hwnd(window), text.data(), static_cast<int>(text.size()));
    // The length actually copied counts, since the length asked for beforehand may be larger than
    // the text.
    return std::string(text.data(), static_cast<std::size_t>(length > 0 ? length : 0));
}

bool Win32DialogOps::isWindowEnabled(WindowHandle window) {
    return IsWindowEnabled(Hwnd(window)) != FALSE;
}

bool Win32DialogOps::isIconic(WindowHandle window) {
    return IsIconic(Hwnd(window)) != FALSE;
}

bool Win32DialogOps::isWindowVisible(WindowHandle window) {
    return IsWindowVisible(Hwnd(window)) != FALSE;
}

Rect Win32DialogOps::windowRect(WindowHandle window) {
    RECT rect{};
    GetWindowRect(Hwnd(window), &rect);
    return FromRECT(rect);
}

// Client coordinates start at 0, 0, so right and bottom are the width and height; windowRect gives
// screen coordinates instead.
Rect Win32DialogOps::clientRect(WindowHandle window) {
    RECT rect{};
    GetClientRect(Hwnd(window), &rect);
    return FromRECT(rect);
}

Rect Win32DialogOps::workArea() {
    RECT rect{};
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &rect, 0)) {
        // Without a work area, the whole primary screen is used, taskbar included.
        rect = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
    return FromRECT(rect);
}

void Win32DialogOps::moveWindow(WindowHandle window, int x, int y) {
    // The flags make the call ignore the null window and the zero size, so only the position
    // changes and the focus stays where it is.
    SetWindowPos(Hwnd(window), nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int Win32DialogOps::systemMetric(int index) {
    return GetSystemMetrics(index);
}

void Win32DialogOps::beep() {
    MessageBeep(0);
}

IconHandle Win32DialogOps::loadIcon(unsigned id) {
    return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

MenuHandle Win32DialogOps::systemMenu(WindowHandle window) {
    // FALSE gives the window's own copy of the menu, which may be changed; TRUE would reset it to
    // the default.
    return GetSystemMenu(Hwnd(window), FALSE);
}

bool Win32DialogOps::appendMenu(MenuHandle menu, unsigned flags, uintptr_t id, const char* text) {
    return AppendMenuA(static_cast<HMENU>(menu), flags, id, text) != FALSE;
}

DeviceContext Win32DialogOps::beginPaint(WindowHandle window) {
    PAINTSTRUCT paint{};
    return BeginPaint(Hwnd(window), &paint);
}

void Win32DialogOps::endPaint(WindowHandle window, DeviceContext dc) {
    // EndPaint reads only the device context of the structure.
    PAINTSTRUCT paint{};
    paint.hdc = static_cast<HDC>(dc);
    EndPaint(Hwnd(window), &paint);
}

void Win32DialogOps::drawIcon(DeviceContext dc, int x, int y, IconHandle icon) {
    DrawIcon(static_cast<HDC>(dc), x, y, static_cast<HICON>(icon));
}

bool Win32DialogOps::winHelp(WindowHandle owner, const char* helpFile, unsigned command,
                             uintptr_t data) {
    return WinHelpA(Hwnd(owner), helpFile, command, data) != FALSE;
}

} // namespace platform
