#pragma once
// The dialog manager of Windows beneath CDialog: DialogBoxParamA with one
// dialog procedure for every dialog, and the window services the dialogs use.
// A WindowHandle here is an HWND, an IconHandle an HICON.
#include "platform/DialogOps.h"

namespace platform {

class Win32DialogOps : public DialogOps {
public:
    int runModal(CDialog& dialog, WindowHandle owner) override;
    void endDialog(WindowHandle dialog, int result) override;
    WindowHandle dialogItem(WindowHandle dialog, int id) override;
    intptr_t sendMessage(WindowHandle window, unsigned message, uintptr_t wParam,
                         intptr_t lParam) override;
    std::string windowText(WindowHandle window) override;
    bool isWindowEnabled(WindowHandle window) override;
    bool isIconic(WindowHandle window) override;
    bool isWindowVisible(WindowHandle window) override;
    Rect windowRect(WindowHandle window) override;
    Rect clientRect(WindowHandle window) override;
    Rect workArea() override;
    void moveWindow(WindowHandle window, int x, int y) override;
    int systemMetric(int index) override;
    void beep() override;
    IconHandle loadIcon(unsigned id) override;
    MenuHandle systemMenu(WindowHandle window) override;
    bool appendMenu(MenuHandle menu, unsigned flags, uintptr_t id, const char* text) override;
    DeviceContext beginPaint(WindowHandle window) override;
    void endPaint(WindowHandle window, DeviceContext dc) override;
    void drawIcon(DeviceContext dc, int x, int y, IconHandle icon) override;
    bool winHelp(WindowHandle owner, const char* helpFile, unsigned command,
                 uintptr_t data) override;
};

} // namespace platform
