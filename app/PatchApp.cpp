/*
 * Shows the patch dialog during start-up, where DoModal blocks until it closes, and sends ID_HELP
 * to CWinApp's own handler.
 */
#include "app/PatchApp.h"
#include "platform/WindowsValues.h"
#include "ui/PatchDlg.h"

BEGIN_MESSAGE_MAP(CPatchApp, CWinApp)
ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

BOOL CPatchApp::InitInstance() {
    Enable3dControlsStatic();

    CPatchDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    return FALSE;
}
