/*
 * Implements modal dialogs: DoModal enters the backend's modal loop, which hands messages back
 * through DispatchDialogMessage. From there initialisation goes to HandleInitDialog and the rest
 * to the dialog's message map, then to OnCommand and at last to the application. UpdateData moves
 * text between members and controls by way of one CDataExchange, whose failure flag stops the
 * remaining steps. Open dialogs form a chain that starts at g_pActiveModal and continues through
 * m_pOuterModal.
 */
#include "platform/Dialog.h"
#include "platform/App.h"
#include "platform/ControlOps.h"
#include "platform/DialogOps.h"
#include "platform/Services.h"
#include <string>

namespace {

CDialog* g_pActiveModal = nullptr;

// Keeps the chain of open modal dialogs right however DoModal is left.
class ModalScope {
public:
    // m_outer is a reference to the dialog's own m_pOuterModal, so the link lives in the dialog.
    // The previous head has to be saved there before g_pActiveModal is overwritten.
    ModalScope(CDialog* dialog, CDialog*& outer) : m_outer(outer) {
        m_outer = g_pActiveModal;
        g_pActiveModal = dialog;
    }
    ~ModalScope() { g_pActiveModal = m_outer; }
    ModalScope(const ModalScope&) = delete;
    ModalScope& operator=(const ModalScope&) = delete;

private:
    CDialog*& m_outer;
};

// Only the first "%1" is replaced; a format without one comes back unchanged.
std::string FormatWithNumber(const char* format, int number) {
    std::string text = format;
    const std::size_t at = text.find("%1");
    if (at != std::string::npos) {
        text.replace(at, 2, std::to_string(number));
    }
    return text;
}

} // namespace

namespace platform {

// The right and bottom limits are applied first so that the left and top ones win. In an area from
// 0 to 800, a window 200 wide centred on 700 to 800 starts at 650, sticks out to 850 and is moved
// to 600. One 900 wide would be moved to -100 and then back to 0, keeping its left edge in view.
Point CenteredPosition(const Rect& window, const Rect& centreOn, const Rect& area) {
    Point origin{(centreOn.left + centreOn.right) / 2 - window.width() / 2,
                 (centreOn.top + centreOn.bottom) / 2 - window.height() / 2};
    if (origin.x + window.width() > area.right) {
        origin.x = area.right - window.width();
    }
    if (origin.x < area.left) {
        origin.x = area.left;
    }
    if (origin.y + window.height() > area.bottom) {
        origin.y = area.bottom - window.height();
    }
    if (origin.y < area.top) {
        origin.y = area.top;
    }
    return origin;
}

BOOL DispatchDialogMessage(CDialog& dialog, unsigned message, uintptr_t wParam, intptr_t lParam,
                           intptr_t& result) {
    // Initialisation bypasses the message map, so a map entry for WM_INITDIALOG would not run.
    if (message == WM_INITDIALOG) {
        result = dialog.HandleInitDialog();
        return TRUE;
    }
    return dialog.OnWndMsg(message, wParam, lParam, &result);
}

} // namespace platform

BOOL CMenu::AppendMenu(UINT flags, uintptr_t id, const char* text) {
    return platform::dialogs().appendMenu(m_hMenu, flags, id, text) ? TRUE : FALSE;
}

CPaintDC::CPaintDC(CWnd* window)
    : m_hWnd(window->GetSafeHwnd()), m_hDC(platform::dialogs().beginPaint(m_hWnd)) {}

CPaintDC::~CPaintDC() {
    platform::dialogs().endPaint(m_hWnd, m_hDC);
}

void CPaintDC::DrawIcon(int x, int y, platform::IconHandle icon) {
    platform::dialogs().drawIcon(m_hDC, x, y, icon);
}

platform::WindowHandle CDataExchange::PrepareCtrl(int id) {
    m_hWndLastControl = platform::dialogs().dialogItem(m_pDlgWnd->GetSafeHwnd(), id);
    return m_hWndLastControl;
}

int CDialog::DoModal() {
    CWnd* owner = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    // The dialog may itself be the application's main window, and it must not become its own
    // owner.
    m_hWndOwner = owner && owner != this ? owner->GetSafeHwnd() : nullptr;
    int result;
    {
        ModalScope scope(this, m_pOuterModal);
        result = platform::dialogs().runModal(*this, m_hWndOwner);
    }
    // The window is gone once the modal loop returns. Clearing the handle, and the main window
    // pointer below, keeps later message boxes from naming a closed dialog as their owner.
    m_hWnd = nullptr;
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
    }
    return result;
}

CDialog* CDialog::ActiveModal() {
    return g_pActiveModal;
}

BOOL CDialog::HandleInitDialog() {
    const BOOL result = OnInitDialog();
    // Centring comes last so that a size set in OnInitDialog is taken into account.
    CenterWindow();
    return result;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    if (UpdateData(TRUE)) {
        EndDialog(IDOK);
    }
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

BOOL CDialog::OnWndMsg(UINT message, uintptr_t wParam, intptr_t lParam, intptr_t* pResult) {
    if (message == WM_COMMAND && OnCommand(wParam, lParam)) {
        *pResult = 0;
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnCommand(uintptr_t wParam, intptr_t lParam) {
    // The low word is the command and the high word the notification code: 0 for a menu or a
    // button click, 1 for an accelerator. A wParam of 0x00010002 is thus IDCANCEL from an
    // accelerator. Other codes are control notifications and must not close the dialog, even when
    // the control's number is IDOK or IDCANCEL.
    const unsigned id = platform::LowWord(wParam);
    if (platform::HighWord(wParam) <= 1) {
        if (id == IDOK) {
            OnOK();
            return TRUE;
        }
        if (id == IDCANCEL) {
            platform::DialogOps& dialogs = platform::dialogs();
            // A dialog without a Cancel button gives a null handle here and can still be
            // cancelled.
            const platform::WindowHandle cancel = dialogs.dialogItem(m_hWnd, IDCANCEL);
            if (cancel && !dialogs.isWindowEnabled(cancel)) {
                dialogs.beep();
            } else {
                OnCancel();
            }
            return TRUE;
        }
    }
    CWinApp* app = AfxGetApp();
    intptr_t result = 0;
    return app && app->OnWndMsg(WM_COMMAND, wParam, lParam, &result);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    // Each call has its own exchange object, so a failed check does not carry over to the next
    // attempt.
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.Failed() ? FALSE : TRUE;
}

void CDialog::EndDialog(int result) {
    platform::dialogs().endDialog(m_hWnd, result);
}

void CDialog::OnCommandHelp() {
    if (CWinApp* app = AfxGetApp()) {
        app->WinHelp(HID_BASE_RESOURCE + m_nIDHelp, HELP_CONTEXT);
    }
}

CMenu CDialog::GetSystemMenu(BOOL revert) {
    // Only the dialog's own copy is ever asked for; reverting is not offered.
    return CMenu(revert ? nullptr : platform::dialogs().systemMenu(m_hWnd));
}

intptr_t CDialog::SendMessage(UINT message, uintptr_t wParam, intptr_t lParam) {
    return platform::dialogs().sendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CDialog::IsIconic() const {
    return platform::dialogs().isIconic(m_hWnd) ? TRUE : FALSE;
}

void CDialog::GetClientRect(platform::Rect* rect) const {
    *rect = platform::dialogs().clientRect(m_hWnd);
}

void CDialog::CenterWindow() {
    platform::DialogOps& dialogs = platform::dialogs();
    const platform::Rect area = dialogs.workArea();
    const bool overOwner =
        m_hWndOwner && dialogs.isWindowVisible(m_hWndOwner) && !dialogs.isIconic(m_hWndOwner);
    const platform::Rect centreOn = overOwner ? dialogs.windowRect(m_hWndOwner) : area;
    const platform::Point origin =
        platform::CenteredPosition(dialogs.windowRect(m_hWnd), centreOn, area);
    dialogs.moveWindow(m_hWnd, origin.x, origin.y);
}

void CDialog::OnSysCommand(UINT, intptr_t) {
    // Default sets the flag that HandleMessage cleared before calling the handler; the map then
    // returns FALSE and the dialog manager handles the message.
    Default();
}

void CDialog::OnPaint() {
    Default();
}

platform::IconHandle AfxLoadIcon(UINT id) {
    return platform::services().dialogs ? platform::dialogs().loadIcon(id) : nullptr;
}

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (pDX->Failed()) {
        return;
    }
    // Later exchanges in either direction keep the handle found first; only a control that is
    // still null is looked up.
    if (!control.GetSafeHwnd()) {
        control.Attach(platform::dialogs().dialogItem(pDX->m_pDlgWnd->GetSafeHwnd(), id));
    }
}

void DDX_Text(CDataExchange* pDX, int id, CString& value) {
    if (pDX->Failed()) {
        return;
    }
    // PrepareCtrl also records the control for DDV_MaxChars, which must therefore follow before
    // another DDX_Text replaces it.
    const platform::WindowHandle control = pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate) {
        value = platform::dialogs().windowText(control).c_str();
    } else {
        platform::controls().setWindowText(control, value);
    }
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int maxChars) {
    if (pDX->Failed()) {
        return;
    }
    // The edit control's limit applies to typing, not to text set by the program, so the length is
    // checked again when saving.
    if (!pDX->m_bSaveAndValidate) {
        if (pDX->m_hWndLastControl) {
            platform::dialogs().sendMessage(pDX->m_hWndLastControl, EM_LIMITTEXT,
                                            static_cast<uintptr_t>(maxChars), 0);
        }
        return;
    }
    // The limit itself is allowed: with maxChars 20, a text of 20 characters passes and one of 21
    // fails.
    if (value.GetLength() > maxChars) {
        AfxMessageBox(FormatWithNumber(szMaxCharsFormat, maxChars).c_str(), MB_ICONEXCLAMATION);
        pDX->Fail();
    }
}
