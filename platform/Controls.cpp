/*
 * Forwards each window and control operation to the ControlOps backend, passing the handle that
 * Attach stored. The handle is the only state a control object has, and it starts out null, so
 * DDX_Control or another caller of Attach must run before the calls can reach a window.
 */
#include "platform/Controls.h"
#include "platform/ControlOps.h"
#include "platform/ResourceOps.h"
#include "platform/Services.h"
#include <cstdlib>

void CWnd::SetWindowText(const char* text) {
    platform::controls().setWindowText(m_hWnd, text);
}

void CWnd::EnableWindow(BOOL enable) {
    // Any nonzero BOOL counts as true, so 2 enables the window just as TRUE does.
    platform::controls().enableWindow(m_hWnd, enable != FALSE);
}

void CWnd::SetRedraw(BOOL redraw) {
    platform::controls().setRedraw(m_hWnd, redraw != FALSE);
}

void CWnd::RedrawWindow() {
    platform::controls().repaint(m_hWnd);
}

int CWnd::MessageBox(const char* text, const char* caption, UINT type) {
    return platform::controls().messageBox(m_hWnd, text, caption, type);
}

void CListBox::AppendLine(const char* text) {
    platform::controls().appendLine(m_hWnd, text);
}

void CListBox::AddLine(const char* text) {
    platform::controls().addLine(m_hWnd, text);
}

int CListBox::GetLineCount() const {
    return platform::controls().getLineCount(m_hWnd);
}

void CListBox::GetLine(int index, char* buffer, std::size_t size) const {
    platform::controls().getLine(m_hWnd, index, buffer, size);
}

void CListBox::SelectLine(int index) {
    platform::controls().selectLine(m_hWnd, index);
}

void CProgressCtrl::SetProgressRange(int low, int high) {
    platform::controls().setProgressRange(m_hWnd, low, high);
}

void CProgressCtrl::SetProgressStep(int step) {
    platform::controls().setProgressStep(m_hWnd, step);
}

void CProgressCtrl::SetProgressPos(int position) {
    platform::controls().setProgressPos(m_hWnd, position);
}

namespace platform {

int UnownedMessageBox(const char* text, UINT type) {
    // The local string keeps the caption's characters alive while the box is open.
    const std::string caption = resources().applicationName();
    return controls().messageBox(nullptr, text, caption.c_str(), type);
}

void Exit(int status) {
    controls().exit(status);
    std::abort(); // a backend's exit never returns; stop here should one ever do
}

} // namespace platform
