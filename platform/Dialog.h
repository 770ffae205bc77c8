#pragma once
// A framework-shaped modal dialog over the platform's dialog manager, with
// message maps, data exchange between members and controls, and the small
// window services the dialogs need (system menu, painting, icons).
//
// A dialog's message map is an `if` chain written with the macros below:
//
//     class CMyDlg : public CDialog {
//         ...
//         void OnSysCommand(UINT nID, intptr_t lParam);
//         DECLARE_MESSAGE_MAP()
//     };
//
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//         ON_WM_SYSCOMMAND()
//         ON_BN_CLICKED(IDC_GO, OnGo)
//     END_MESSAGE_MAP()
//
// A message that no entry takes goes to the base's map; CDialog's map sends
// the commands IDOK and IDCANCEL to OnOK and OnCancel and every other command
// to the application (App.h). A handler that calls Default() leaves its
// message to the dialog manager's default handling as well.
#include "platform/CString.h"
#include "platform/Controls.h"
#include "platform/DialogOps.h"
#include "platform/WindowsValues.h"
#include <cstdint>

class CDialog;

namespace platform {

constexpr unsigned LowWord(uintptr_t value) {
    return static_cast<unsigned>(value & 0xFFFF);
}
constexpr unsigned HighWord(uintptr_t value) {
    return static_cast<unsigned>((value >> 16) & 0xFFFF);
}

// Where a window of `window`'s size goes to be centred over `centreOn`, moved
// back inside `area` where it would stick out (left and top edges win).
Point CenteredPosition(const Rect& window, const Rect& centreOn, const Rect& area);

// The one entry through which a dialog manager hands `dialog` its messages.
// WM_INITDIALOG runs OnInitDialog and centres the dialog; its result is
// OnInitDialog's. Returns TRUE when the message was handled, with `result`
// set; FALSE asks for the dialog manager's default handling.
BOOL DispatchDialogMessage(CDialog& dialog, unsigned message, uintptr_t wParam, intptr_t lParam,
                           intptr_t& result);

} // namespace platform

// A menu the program does not own (a window's system menu).
class CMenu {
public:
    explicit CMenu(platform::MenuHandle menu = nullptr) : m_hMenu(menu) {}
    BOOL AppendMenu(UINT flags, uintptr_t id = 0, const char* text = nullptr);

    platform::MenuHandle m_hMenu;
};

// The device context of one WM_PAINT: painting begins with the constructor
// and ends with the destructor.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    platform::DeviceContext GetSafeHdc() const { return m_hDC; }
    void DrawIcon(int x, int y, platform::IconHandle icon);

private:
    platform::WindowHandle m_hWnd;
    platform::DeviceContext m_hDC;
};

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

    // The control that DDX_Text last exchanged, which a following DDV_ check refers to.
    platform::WindowHandle PrepareCtrl(int id);
    // Rejects the exchange: the remaining DDX_/DDV_ calls do nothing and
    // UpdateData returns FALSE, so OnOK keeps the dialog open.
    void Fail() { m_bFailed = TRUE; }
    BOOL Failed() const { return m_bFailed; }

    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    platform::WindowHandle m_hWndLastControl = nullptr;

private:
    BOOL m_bFailed = FALSE;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : m_nIDHelp(templateId), m_pParentWnd(parent) {}
    virtual ~CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog modally and returns the value passed to EndDialog, -1
    // when the dialog could not be created. Its owner is the parent given to
    // the constructor or else the application's main window; the owner is
    // disabled while the dialog is open.
    virtual int DoModal();

    // Called once the window and its controls exist; the default loads the
    // members from the controls (data exchange, loading direction). After it
    // the framework centres the dialog over its owner.
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    // Saves and checks the members, then ends the dialog with IDOK; a failed
    // check keeps it open.
    virtual void OnOK();
    virtual void OnCancel();

    // The message map: TRUE when handled, with *pResult set.
    virtual BOOL OnWndMsg(UINT message, uintptr_t wParam, intptr_t lParam, intptr_t* pResult);
    // WM_COMMAND that the map did not take. The Cancel command is refused with
    // a beep while the dialog's Cancel button is disabled, whatever produced it
    // (Escape, the close button, Alt+F4), since not every dialog manager does.
    virtual BOOL OnCommand(uintptr_t wParam, intptr_t lParam);

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void EndDialog(int result);

    // Asks Windows Help for this dialog's context: HID_BASE_RESOURCE plus its template number.
    void OnCommandHelp();

    // The dialog running modally most recently opened and not yet closed, or null.
    static CDialog* ActiveModal();

    UINT templateId() const { return m_nIDHelp; }
    CWnd* parent() const { return m_pParentWnd; }
    platform::WindowHandle owner() const { return m_hWndOwner; }

    // Window services.
    CMenu GetSystemMenu(BOOL revert);
    intptr_t SendMessage(UINT message, uintptr_t wParam = 0, intptr_t lParam = 0);
    BOOL IsIconic() const;
    void GetClientRect(platform::Rect* rect) const;
    // Centres the dialog over its owner, or in the work area when it has none
    // or the owner is minimised or hidden.
    void CenterWindow();

    // Default handlers of the messages that dialogs map.
    void OnSysCommand(UINT nID, intptr_t lParam);
    void OnPaint();
    // Leaves the message being handled to the dialog manager's default handling.
    void Default() { m_bDefaultRequested = TRUE; }

protected:
    // Runs a handler for the map macros: TRUE unless the handler called Default().
    template <typename Handler> BOOL HandleMessage(Handler&& handler) {
        m_bDefaultRequested = FALSE;
        handler();
        return !m_bDefaultRequested;
    }

    UINT m_nIDHelp;
    CWnd* m_pParentWnd;

private:
    friend BOOL platform::DispatchDialogMessage(CDialog&, unsigned, uintptr_t, intptr_t, intptr_t&);
    BOOL HandleInitDialog();

    platform::WindowHandle m_hWndOwner = nullptr;
    CDialog* m_pOuterModal = nullptr;
    BOOL m_bDefaultRequested = FALSE;
};

// The program's icon group `id`, shared and never released; null where it is
// missing or no dialog manager is installed (logic tested without windows).
platform::IconHandle AfxLoadIcon(UINT id);

// Attaches `control` to the dialog's child window `id`.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
// Moves `value` into the text of control `id`, or back when saving.
void DDX_Text(CDataExchange* pDX, int id, CString& value);
// Limits the text that the preceding DDX_Text exchanged to `maxChars`: when
// loading, tells the control (EM_LIMITTEXT); when saving, a longer text shows
// szMaxCharsFormat in a box and fails the exchange.
void DDV_MaxChars(CDataExchange* pDX, const CString& value, int maxChars);

// The framework's own message; %1 is the limit.
inline constexpr char szMaxCharsFormat[] = "Please enter no more than %1 characters.";

// Message maps (see the top of this file). DECLARE_MESSAGE_MAP goes in the
// class; BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP define its OnWndMsg.
#define DECLARE_MESSAGE_MAP()                                                                      \
public:                                                                                            \
    BOOL OnWndMsg(UINT message, uintptr_t wParam, intptr_t lParam, intptr_t* pResult) override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    BOOL theClass::OnWndMsg(UINT message, uintptr_t wParam, intptr_t lParam, intptr_t* pResult) {  \
        using MessageMapBase = baseClass;

#define END_MESSAGE_MAP()                                                                          \
    return MessageMapBase::OnWndMsg(message, wParam, lParam, pResult);                             \
    }

#define ON_WM_SYSCOMMAND()                                                                         \
    if (message == WM_SYSCOMMAND) {                                                                \
        return HandleMessage([&] { OnSysCommand(static_cast<UINT>(wParam), lParam); });            \
    }

#define ON_WM_PAINT()                                                                              \
    if (message == WM_PAINT) {                                                                     \
        return HandleMessage([&] { OnPaint(); });                                                  \
    }

#define ON_WM_QUERYDRAGICON()                                                                      \
    if (message == WM_QUERYDRAGICON) {                                                             \
        *pResult = reinterpret_cast<intptr_t>(OnQueryDragIcon());                                  \
        return TRUE;                                                                               \
    }

// A command from a menu, an accelerator or a button click (notification codes 0 and 1).
#define ON_COMMAND(id, memberFxn)                                                                  \
    if (message == WM_COMMAND && platform::LowWord(wParam) == (id) &&                              \
        platform::HighWord(wParam) <= 1) {                                                         \
        memberFxn();                                                                               \
        return TRUE;                                                                               \
    }

#define ON_BN_CLICKED(id, memberFxn)                                                               \
    if (message == WM_COMMAND && platform::LowWord(wParam) == (id) &&                              \
        platform::HighWord(wParam) == BN_CLICKED) {                                                \
        memberFxn();                                                                               \
        return TRUE;                                                                               \
    }
