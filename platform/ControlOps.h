#pragma once
// The operations the patching logic performs on the main dialog's controls, on
// message boxes, on the thread's message queue and on the process. One Win32
// implementation and one recording double for native tests.
#include "platform/WindowHandle.h"
#include <cstddef>

namespace platform {

class ControlOps {
public:
    virtual ~ControlOps() = default;

    // List box (unsorted).
    virtual void appendLine(WindowHandle list, const char* text) = 0; // LB_INSERTSTRING at -1
    virtual void addLine(WindowHandle list, const char* text) = 0;    // LB_ADDSTRING
    virtual int getLineCount(WindowHandle list) = 0;
    // Copies line `index` into `buffer`, cut to `size` - 1 characters and always
    // NUL-terminated; an index without a line gives an empty text.
    virtual void getLine(WindowHandle list, int index, char* buffer, std::size_t size) = 0;
    virtual void selectLine(WindowHandle list, int index) = 0; // also scrolls it into view

    // Progress bar.
    virtual void setProgressRange(WindowHandle bar, int low, int high) = 0;
    virtual void setProgressStep(WindowHandle bar, int step) = 0;
    virtual void setProgressPos(WindowHandle bar, int position) = 0;

    // Any window.
    virtual void setWindowText(WindowHandle window, const char* text) = 0;
    virtual void enableWindow(WindowHandle window, bool enable) = 0;
    // WM_SETREDRAW: while off, the window keeps its content up to date but
    // paints none of it.
    virtual void setRedraw(WindowHandle window, bool redraw) = 0;
    // Invalidates the window's client area and paints it at once. The frame is
    // left alone: a list whose painting is turned back on updates its scroll
    // bar itself, and painting the frame again costs as much as the lines.
    virtual void repaint(WindowHandle window) = 0;

    // Modal box; a null owner gives a box owned by no window. Returns the button pressed.
    virtual int messageBox(WindowHandle owner, const char* text, const char* caption,
                           unsigned type) = 0;

    // Dispatches at most `limit` pending messages of the thread; stops at the first empty peek.
    virtual void pumpMessages(int limit) = 0;

    // Ends the process after the runtime's exit processing; never returns.
    [[noreturn]] virtual void exit(int status) = 0;
};

} // namespace platform
