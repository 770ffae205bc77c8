#include "ui/PatchDlg.h"
#include "platform/WindowsConstants.h"
#include "ui/resource.h"

CPatchDlg::CPatchDlg(CWnd* parent) : CDialog(IDD_PATCH_DIALOG, parent) {}

void CPatchDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDCANCEL, m_cancelButton);
    DDX_Control(pDX, IDC_PROGRESS, m_progressBar);
    DDX_Control(pDX, IDC_MESSAGE_LIST, m_messageList);
    DDX_Control(pDX, IDC_STATUS_LINE, m_statusLine);
    DDX_Control(pDX, IDC_APPLY_PATCH, m_applyButton);
}
