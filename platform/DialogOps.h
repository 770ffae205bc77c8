#pragma once
// The window manager beneath CDialog and CWinApp: the Win32 dialog manager, or
// a recording double that lets native tests open and drive dialogs.
#include "platform/WindowHandle.h"
#include <cstdint>
#include <string>

class CDialog;

namespace platform {

using IconHandle = void*;
using MenuHandle = void*;
using DeviceContext = void*;

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

class DialogOps {
public:
    virtual ~DialogOps() = default;

    // Creates the dialog from its template with `owner` (null: none), disables
    // the owner while the dialog is open, and hands every message to
    // DispatchDialogMessage (Dialog.h). Returns the result passed to endDialog,
    // -1 when the dialog cannot be created.
    virtual int runModal(CDialog& dialog, WindowHandle owner) = 0;
    virtual void endDialog(WindowHandle dialog, int result) = 0;
    // The child control `id` of `dialog`, or null.
    virtual WindowHandle dialogItem(WindowHandle dialog, int id) = 0;

    virtual intptr_t sendMessage(WindowHandle window, unsigned message, uintptr_t wParam,
                                 intptr_t lParam) = 0;
    virtual std::string windowText(WindowHandle window) = 0;
    virtual bool isWindowEnabled(WindowHandle window) = 0;
    virtual bool isIconic(WindowHandle window) = 0;
    virtual bool isWindowVisible(WindowHandle window) = 0;
    // The window's rectangle on the screen.
    virtual Rect windowRect(WindowHandle window) = 0;
    virtual Rect clientRect(WindowHandle window) = 0;
    // The part of the screen not covered by the taskbar.
    virtual Rect workArea() = 0;
    virtual void moveWindow(WindowHandle window, int x, int y) = 0;
    virtual int systemMetric(int index) = 0;
    virtual void beep() = 0;

    // The program's icon group `id`, shared and never released; null when missing.
    virtual IconHandle loadIcon(unsigned id) = 0;

    // The window's own copy of its system menu.
    virtual MenuHandle systemMenu(WindowHandle window) = 0;
    virtual bool appendMenu(MenuHandle menu, unsigned flags, uintptr_t id, const char* text) = 0;

    virtual DeviceContext beginPaint(WindowHandle window) = 0;
    virtual void endPaint(WindowHandle window, DeviceContext dc) = 0;
    virtual void drawIcon(DeviceContext dc, int x, int y, IconHandle icon) = 0;

    // Starts Windows Help on `helpFile`; false when it cannot be started.
    virtual bool winHelp(WindowHandle owner, const char* helpFile, unsigned command,
                         uintptr_t data) = 0;
};

} // namespace platform
