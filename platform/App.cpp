/*
 * Runs the program around the one registered CWinApp. The constructor stores the object in g_pApp;
 * RunApplication then sets its names and calls its virtual start-up and shut-down steps in turn.
 * Message boxes look for an owner in the innermost open dialog first and then in m_pMainWnd, and
 * go out with a null owner when neither exists.
 */
#include "platform/App.h"
#include "platform/ControlOps.h"
#include "platform/DialogOps.h"
#include "platform/ResourceOps.h"
#include "platform/Services.h"

namespace {

CWinApp* g_pApp = nullptr;

} // namespace

// With a null name m_pszAppName stays null, which SetModulePath takes as the sign to ask for the
// executable's name. The pointer refers to m_appName's own buffer, so the two must change
// together.
CWinApp::CWinApp(const char* appName) {
    if (appName) {
        m_appName = appName;
        m_pszAppName = m_appName.c_str();
    }
    g_pApp = this;
}

CWinApp::~CWinApp() {
    // An object constructed later takes over the registration, and destroying the earlier one must
    // not clear it.
    if (g_pApp == this) {
        g_pApp = nullptr;
    }
}

BOOL CWinApp::InitApplication() {
    return TRUE;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

BOOL CWinApp::OnWndMsg(UINT, uintptr_t, intptr_t, intptr_t*) {
    return FALSE;
}

void CWinApp::OnHelp() {
    // The dialog that has the keyboard focus is the innermost open one.
    if (CDialog* active = CDialog::ActiveModal()) {
        active->OnCommandHelp();
    }
}

void CWinApp::WinHelp(uintptr_t data, UINT command) {
    const platform::WindowHandle owner = m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr;
    const char* helpFile = m_pszHelpFilePath ? m_pszHelpFilePath : "";
    if (!platform::dialogs().winHelp(owner, helpFile, command, data)) {
        AfxMessageBox(szFailedToLaunchHelp, MB_ICONEXCLAMATION);
    }
}

BOOL CWinApp::Enable3dControlsStatic() {
    return FALSE;
}

void CWinApp::OnHelpKey() {
    if (m_pMainWnd && m_pMainWnd->GetSafeHwnd()) {
        // Sent as an ordinary command, so the dialog's message map gets the first chance at it.
        platform::dialogs().sendMessage(m_pMainWnd->GetSafeHwnd(), WM_COMMAND, ID_HELP, 0);
    }
}

void CWinApp::SetModulePath(const char* modulePath) {
    if (!m_pszAppName) {
        m_appName = platform::resources().applicationName();
        m_pszAppName = m_appName.c_str();
    }
    m_helpFilePath = platform::HelpFilePathFor(modulePath ? modulePath : "");
    m_pszHelpFilePath = m_helpFilePath.c_str();
}

CWinApp* AfxGetApp() {
    return g_pApp;
}

CWnd* AfxGetMainWnd() {
    return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

int AfxMessageBox(const char* text, UINT type) {
    CDialog* active = CDialog::ActiveModal();
    CWnd* ownerWindow = active ? active : AfxGetMainWnd();
    const platform::WindowHandle owner = ownerWindow ? ownerWindow->GetSafeHwnd() : nullptr;
    const CWinApp* app = AfxGetApp();
    const std::string caption = app && app->m_pszAppName ? std::string(app->m_pszAppName)
                                                         : platform::resources().applicationName();
    return platform::controls().messageBox(owner, text, caption.c_str(), type);
}

namespace platform {

// A dot counts only after the last separator: "C:\app\patch.exe" gives "C:\app\patch.HLP", while
// in "C:\app.v2\patch" the dot belongs to the folder and ".HLP" is added at the end.
std::string HelpFilePathFor(const std::string& modulePath) {
    const std::size_t nameStart = modulePath.find_last_of("\\/:");
    const std::size_t dot = modulePath.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && (nameStart == std::string::npos || dot > nameStart);
    return (hasExtension ? modulePath.substr(0, dot) : modulePath) + ".HLP";
}

int RunApplication(const char* modulePath) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        return -1;
    }
    app->SetModulePath(modulePath);
    // A failure here returns without calling InitInstance or ExitInstance.
    if (!app->InitApplication()) {
        return -1;
    }
    // No main message loop (see App.h): whatever InitInstance returns, the
    // application ends here.
    app->InitInstance();
    return app->ExitInstance();
}

} // namespace platform
