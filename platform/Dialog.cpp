#include "platform/Dialog.h"
#include "platform/DialogOps.h"
#include "platform/Services.h"

int CDialog::DoModal() { return platform::dialogs().runModal(*this); }

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
    if (UpdateData(TRUE)) {
        EndDialog(1);
    }
}

void CDialog::OnCancel() { EndDialog(2); }

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

void CDialog::EndDialog(int result) { platform::dialogs().endDialog(m_hWnd, result); }

void DDX_Control(CDataExchange* pDX, int id, CWnd& control) {
    if (!control.GetSafeHwnd()) {
        control.Attach(platform::dialogs().dialogItem(pDX->m_pDlgWnd->GetSafeHwnd(), id));
    }
}
