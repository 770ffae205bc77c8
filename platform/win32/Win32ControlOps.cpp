/*
 * Turns the control operations into window messages for list boxes and progress bars, and into
 * direct USER32 calls for windows and message boxes. Messages go through Send, which uses
 * SendMessageA and so returns after the control has handled them. No state is kept here: lines,
 * ranges and positions live in the controls.
 */
#include "platform/win32/Win32ControlOps.h"
#include "platform/win32/Win32.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

HWND Hwnd(WindowHandle window) {
    return static_cast<HWND>(window);
}

LRESULT Send(WindowHandle window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageA(Hwnd(window), message, wParam, lParam);
}

LPARAM TextParam(const char* text) {
    return reinterpret_cast<LPARAM>(text);
}

} // namespace

void Win32ControlOps::appendLine(WindowHandle list, const char* text) {
    // Index -1 puts the line at the end even in a list box with the sort style, where LB_ADDSTRING
    // would sort it in.
    Send(list, LB_INSERTSTRING, static_cast<WPARAM>(-1), TextParam(text));
}

void Win32ControlOps::addLine(WindowHandle list, const char* text) {
    Send(list, LB_ADDSTRING, 0, TextParam(text));
}

int Win32ControlOps::getLineCount(WindowHandle list) {
    return static_cast<int>(Send(list, LB_GETCOUNT, 0, 0));
}

void Win32ControlOps::getLine(WindowHandle list, int index, char* buffer, std::size_t size) {
    if (size == 0) {
        return;
    }
    buffer[0] = '\0';
    // LB_GETTEXT writes the whole line whatever the buffer's size: a line that
    // does not fit is read into a buffer of its own length and then cut.
    const LRESULT length = Send(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0);
    if (length == LB_ERR || length < 0) {
        return;
    }
    // One more for the terminating zero: with size 8, a line of 7 characters needs 8 and is read
    // straight into the buffer.
    const auto needed = static_cast<std::size_t>(length) + 1;
    if (needed <= size) {
        if (Send(list, LB_GETTEXT, static_cast<WPARAM>(index), TextParam(buffer)) == LB_ERR) {
            buffer[0] = '\0';
        }
        return;
    }
    std::string whole(needed, '\0');
    if (Send(list, LB_GETTEXT, static_cast<WPARAM>(index), TextParam(whole.data())) == LB_ERR) {
        return;
    }
    // A line of 10 characters with size 8 copies 7, which leaves index 7 for the zero.
    const std::size_t copied = std::min(std::strlen(whole.c_str()), size - 1);
    std::memcpy(buffer, whole.data(), copied);
    buffer[copied] = '\0';
}

void Win32ControlOps::selectLine(WindowHandle list, int index) {
    Send(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void Win32ControlOps::setProgressRange(WindowHandle bar, int low, int high) {
    // Both ends travel in one LPARAM as 16-bit halves, so larger values lose their upper bits.
    Send(bar, PBM_SETRANGE, 0, MAKELPARAM(low, high));
}

void Win32ControlOps::setProgressStep(WindowHandle bar, int step) {
    Send(bar, PBM_SETSTEP, static_cast<WPARAM>(step), 0);
}

void Win32ControlOps::setProgressPos(WindowHandle bar, int position) {
    Send(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void Win32ControlOps::setWindowText(WindowHandle window, const char* text) {
    SetWindowTextA(Hwnd(window), text);
}

void Win32ControlOps::enableWindow(WindowHandle window, bool enable) {
    EnableWindow(Hwnd(window), enable ? TRUE : FALSE);
}

void Win32ControlOps::setRedraw(WindowHandle window, bool redraw) {
    // Changes made while drawing is off do not show; after turning it on again, call repaint.
    Send(window, WM_SETREDRAW, redraw ? TRUE : FALSE, 0);
}

void Win32ControlOps::repaint(WindowHandle window) {
    // RDW_UPDATENOW paints before the call returns, without waiting for the message loop.
    RedrawWindow(Hwnd(window), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

int Win32ControlOps::messageBox(WindowHandle owner, const char* text, const char* caption,
                                unsigned type) {
    return MessageBoxA(Hwnd(owner), text, caption, type);
}

void Win32ControlOps::pumpMessages(int limit) {
    MSG message;
    // The limit is tested first, so no message is taken from the queue and then left undispatched.
    for (int i = 0; i < limit && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++i) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void Win32ControlOps::exit(int status) {
    std::exit(status);
}

} // namespace platform
