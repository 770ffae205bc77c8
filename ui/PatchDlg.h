#pragma once
// The main dialog (template 102): message list, status line, progress bar,
// "Apply Patch" and "Cancel". Its patch run, product locator and failure report
// are in patching/.
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/WindowsValues.h"

class CPatchDlg : public CDialog {
public:
    // Loads the dialog's icon (group 1); the controls are attached when it initialises.
    explicit CPatchDlg(CWnd* parent = nullptr);

    CButton m_cancelButton;
    CProgressCtrl m_progressBar;
    CListBox m_messageList;
    CStatic m_statusLine;
    CButton m_applyButton;
    platform::IconHandle m_hIcon = nullptr;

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
    // Adds the About entry to the system menu, sets the caption and icons,
    // prepares the progress bar, publishes the controls to the engine callback
    // and adds the first list line.
    BOOL OnInitDialog() override;
    // System commands 0x10 to 0x1F open the About box; the others get the
    // default handling.
    void OnSysCommand(UINT nID, intptr_t lParam);
    // Minimised, draws the icon in the middle of the client area.
    void OnPaint();
    platform::IconHandle OnQueryDragIcon();

    DECLARE_MESSAGE_MAP()
};

// Where an icon of cx x cy goes in the middle of `client`, in signed
// arithmetic with divisions that truncate toward zero.
platform::Point MinimisedIconOrigin(const platform::Rect& client, int cx, int cy);
