#pragma once
// Framework-shaped window and control classes over the platform's control
// operations. A control object wraps a window it does not create; the dialog
// attaches it during data exchange.
#include "platform/WindowHandle.h"
#include "platform/WindowsValues.h"
#include <cstddef>

class CWnd {
public:
    platform::WindowHandle m_hWnd = nullptr;

    void Attach(platform::WindowHandle window) { m_hWnd = window; }
    platform::WindowHandle GetSafeHwnd() const { return m_hWnd; }

    void SetWindowText(const char* text);
    void EnableWindow(BOOL enable);
    void SetRedraw(BOOL redraw);
    // Repaints the whole window now, frame included.
    void RedrawWindow();
    // A modal box owned by this window.
    int MessageBox(const char* text, const char* caption, UINT type);
};

class CListBox : public CWnd {
public:
    void AppendLine(const char* text);
    void AddLine(const char* text);
    int GetLineCount() const;
    void GetLine(int index, char* buffer, std::size_t size) const;
    void SelectLine(int index);
};

class CProgressCtrl : public CWnd {
public:
    void SetProgressRange(int low, int high);
    void SetProgressStep(int step);
    void SetProgressPos(int position);
};

class CStatic : public CWnd {};

class CButton : public CWnd {};

namespace platform {

// A modal box owned by no window, captioned with the application's name.
int UnownedMessageBox(const char* text, UINT type);

// Ends the process with `status` after the runtime's exit processing.
[[noreturn]] void Exit(int status);

} // namespace platform
