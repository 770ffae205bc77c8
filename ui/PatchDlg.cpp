/*
 * Sets up the main dialog and handles its system menu and painting. Initialisation attaches the
 * controls, then publishes pointers to them in globals, through which code outside the dialog can
 * reach them. The message map routes the Apply button to OnApplyPatch and the system messages to
 * the handlers here.
 */
#include "ui/PatchDlg.h"
#include "patching/EngineCallback.h"
#include "patching/Texts.h"
#include "platform/CString.h"
#include "platform/DialogOps.h"
#include "platform/Services.h"
#include "platform/WindowsValues.h"
#include "ui/AboutDlg.h"
#include "ui/resource.h"

// Windows keeps the four low bits of a system command for itself.
constexpr UINT kSysCommandMask = 0xFFF0;

BEGIN_MESSAGE_MAP(CPatchDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_BN_CLICKED(IDC_APPLY_PATCH, OnApplyPatch)
END_MESSAGE_MAP()

CPatchDlg::CPatchDlg(CWnd* parent)
    : CDialog(IDD_PATCH_DIALOG, parent), m_hIcon(AfxLoadIcon(IDI_PATCH)) {}

void CPatchDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDCANCEL, m_cancelButton);
    DDX_Control(pDX, IDC_PROGRESS, m_progressBar);
    DDX_Control(pDX, IDC_MESSAGE_LIST, m_messageList);
    DDX_Control(pDX, IDC_STATUS_LINE, m_statusLine);
    DDX_Control(pDX, IDC_APPLY_PATCH, m_applyButton);
}

BOOL CPatchDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    // FALSE asks for the window's own copy of the system menu, which can be changed without
    // affecting other windows.
    CMenu systemMenu = GetSystemMenu(FALSE);
    if (systemMenu.m_hMenu) {
        CString aboutMenu;
        aboutMenu.LoadString(patching::IDS_ABOUT_MENU);
        if (!aboutMenu.IsEmpty()) {
            systemMenu.AppendMenu(MF_SEPARATOR);
            systemMenu.AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutMenu);
        }
    }

    CString title;
    title.LoadString(patching::IDS_TITLE_QUORLIND_1_1);
    SetWindowText(title);

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<intptr_t>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<intptr_t>(m_hIcon));

    m_progressBar.SetProgressRange(0, 100);
    m_progressBar.SetProgressStep(1);

    // These point at members of this dialog, so they may be used only while it exists.
    g_pStatusLine = &m_statusLine;
    g_pProgressBar = &m_progressBar;
    g_pMessageList = &m_messageList;

    CString firstLine;
    firstLine.LoadString(patching::IDS_PRESS_APPLY);
    m_messageList.AddLine(firstLine);
    return TRUE;
}

void CPatchDlg::OnSysCommand(UINT nID, intptr_t lParam) {
    // Windows may set the low four bits, so they are masked off before comparing: 0x0013 still
    // matches 0x0010.
    if ((nID & kSysCommandMask) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.m_strVersion = szAboutVersion;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

// The added 1 rounds an odd remainder up: a client area 101 wide and an icon 32 wide give (101 -
// 32 + 1) / 2 = 35.
platform::Point MinimisedIconOrigin(const platform::Rect& client, int cx, int cy) {
    return {(client.right - client.left - cx + 1) / 2, (client.bottom - client.top - cy + 1) / 2};
}

void CPatchDlg::OnPaint() {
    if (!IsIconic()) {
        CDialog::OnPaint();
        return;
    }
    // Constructed even though only an icon is drawn: it begins the paint and marks the area as
    // valid, without which Windows would keep sending WM_PAINT.
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<uintptr_t>(dc.GetSafeHdc()), 0);
    platform::DialogOps& dialogs = platform::dialogs();
    const int cx = dialogs.systemMetric(SM_CXICON);
    const int cy = dialogs.systemMetric(SM_CYICON);
    platform::Rect client;
    GetClientRect(&client);
    const platform::Point origin = MinimisedIconOrigin(client, cx, cy);
    dc.DrawIcon(origin.x, origin.y, m_hIcon);
}

platform::IconHandle CPatchDlg::OnQueryDragIcon() {
    return m_hIcon;
}
