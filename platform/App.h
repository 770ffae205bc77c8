#pragma once
// A framework-shaped application object. The program defines one static
// object of a class derived from CWinApp; its construction registers it as
// the application. The platform's entry (platform/win32/Win32Main.cpp) then
// calls RunApplication.
//
// There is no main message loop: InitInstance runs the program's windows
// (a modal dialog) itself and returns FALSE, and the process ends with
// ExitInstance's result.
#include "platform/Dialog.h"
#include "platform/WindowsValues.h"
#include <cstdint>
#include <string>

class CWinApp {
public:
    // Registers this object as the application. `appName` null: the name of
    // the running executable's file without its extension.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    // The exit status of a normal close: 0, however the dialog was closed.
    // (The framework this mirrors returned the wParam of the last message its
    // modal loop took, which made Escape end with 27 and the close button with
    // 2; callers that read the status would take those for failures.)
    virtual int ExitInstance();

    // The application's message map; commands that no window handled come here.
    virtual BOOL OnWndMsg(UINT message, uintptr_t wParam, intptr_t lParam, intptr_t* pResult);

    // The Help command: asks the active dialog for its help context.
    void OnHelp();
    // Starts Windows Help with the help file; shows "Failed to launch help."
    // when it cannot be started.
    void WinHelp(uintptr_t data, UINT command);

    // The three-dimensional dialog look. Windows 4.0 and later draw it
    // themselves, so there is nothing to switch on: returns FALSE.
    BOOL Enable3dControlsStatic();

    // F1 without Shift, Ctrl or Alt in a dialog: sends ID_HELP to the main window.
    void OnHelpKey();

    // Sets the application name and the help file from the executable's path.
    void SetModulePath(const char* modulePath);

    CWnd* m_pMainWnd = nullptr;
    const char* m_pszAppName = nullptr;
    const char* m_pszHelpFilePath = nullptr;

private:
    std::string m_appName;
    std::string m_helpFilePath;
};

// The registered application, or null.
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// A box owned by the active dialog (else the main window), captioned with the
// application's name.
int AfxMessageBox(const char* text, UINT type);

inline constexpr char szFailedToLaunchHelp[] = "Failed to launch help.";

namespace platform {

// `modulePath` with the extension of its file name replaced by ".HLP" (added
// where the file name has none).
std::string HelpFilePathFor(const std::string& modulePath);

// The framework's start-up and shut-down for the registered application:
// names from `modulePath`, InitApplication, InitInstance, ExitInstance.
// Returns the process's exit status; -1 when there is no application or
// InitApplication fails.
int RunApplication(const char* modulePath);

} // namespace platform
