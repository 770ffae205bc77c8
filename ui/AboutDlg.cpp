/*
 * Fills in the About box: the data exchange ties the icon control and the version text to members,
 * and initialisation then sets the caption and icon.
 */
#include "ui/AboutDlg.h"
#include "patching/Texts.h"
#include "platform/DialogOps.h"
#include "platform/Services.h"
#include "platform/WindowsValues.h"
#include "ui/resource.h"

constexpr int kMaxVersionChars = 50;

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_ABOUT_ICON, m_iconControl);
    DDX_Text(pDX, IDC_VERSION_TEXT, m_strVersion);
    DDV_MaxChars(pDX, m_strVersion, kMaxVersionChars);
}

BOOL CAboutDlg::OnInitDialog() {
    // Has to run first: the base class triggers the data exchange that attaches m_iconControl,
    // whose handle the icon message needs.
    CDialog::OnInitDialog();
    const platform::IconHandle icon = AfxLoadIcon(IDI_PATCH);
    SetWindowText(szAboutCaption);
    platform::dialogs().sendMessage(m_iconControl.GetSafeHwnd(), STM_SETICON,
                                    reinterpret_cast<uintptr_t>(icon), 0);
    return TRUE;
}
