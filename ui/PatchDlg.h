#pragma once
// The main dialog: message list, status line, progress bar, "Apply Patch" and
// "Cancel". Its patch run, product locator and failure report are in patching/.
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/Types.h"

class CPatchDlg : public CDialog {
public:
    explicit CPatchDlg(CWnd* parent = nullptr);

    CButton m_cancelButton;
    CProgressCtrl m_progressBar;
    CListBox m_messageList;
    CStatic m_statusLine;
    CButton m_applyButton;
    void* m_hIcon = nullptr;

    // The "Apply Patch" command: locate the product, run the engine, report.
    void OnApplyPatch();
    // Reads the product's registered directory into `directory`; a failure
    // shows as one line of the system's text in the message list.
    void ReadAppPath(char* directory, const char* keyPath);
    // Asks for the product's executable until the right name is chosen and
    // writes its directory; ends the process when the user gives up.
    void AskForExecutable(char* directory);
    // Shows the failure box for a nonzero engine result; always TRUE.
    BOOL ReportEngineError(int nResult);

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
