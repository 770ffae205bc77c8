#pragma once
// The control operations on real windows: list box and progress bar messages,
// window text and enabling through USER32, modal boxes, the thread's message
// pump and the runtime's exit. A WindowHandle here is an HWND.
#include "platform/ControlOps.h"

namespace platform {

class Win32ControlOps : public ControlOps {
public:
    void appendLine(WindowHandle list, const char* text) override;
    void addLine(WindowHandle list, const char* text) override;
    int getLineCount(WindowHandle list) override;
    void getLine(WindowHandle list, int index, char* buffer, std::size_t size) override;
    void selectLine(WindowHandle list, int index) override;
    void setProgressRange(WindowHandle bar, int low, int high) override;
    void setProgressStep(WindowHandle bar, int step) override;
    void setProgressPos(WindowHandle bar, int position) override;
    void setWindowText(WindowHandle window, const char* text) override;
    void enableWindow(WindowHandle window, bool enable) override;
    void setRedraw(WindowHandle window, bool redraw) override;
    void repaint(WindowHandle window) override;
    int messageBox(WindowHandle owner, const char* text, const char* caption,
                   unsigned type) override;
    void pumpMessages(int limit) override;
    [[noreturn]] void exit(int status) override;
};

} // namespace platform
