#include "platform/FileDialog.h"
#include "platform/App.h"
#include "platform/Services.h"
#include "platform/WindowsValues.h"
#include <cassert>
#include <cstring>

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExtension, const char* fileName,
                         unsigned long flags, const char* filter, CWnd* parent) {
    assert(openFileDialog && "only open dialogs are provided");
    (void)openFileDialog;
    if (fileName) {
        std::strncpy(m_szFileName, fileName, kPathSize - 1);
    }
    if (filter) {
        // The record wants NUL where the caller wrote '|'; std::string keeps the
        // embedded NULs and its own terminator ends the list should the caller
        // have left out the final '|'.
        m_strFilter = filter;
        for (char& c : m_strFilter) {
            if (c == '|') {
                c = '\0';
            }
        }
        m_strFilter.push_back('\0');
        m_ofn.lpstrFilter = m_strFilter.c_str();
    }
    if (defaultExtension) {
        m_strDefExt = defaultExtension;
        m_ofn.lpstrDefExt = m_strDefExt.c_str();
    }
    m_ofn.hwndOwner = parent ? parent->GetSafeHwnd() : nullptr;
    m_ofn.lpstrFile = m_szFileName;
    m_ofn.nMaxFile = kPathSize;
    m_ofn.lpstrFileTitle = m_szFileTitle;
    m_ofn.nMaxFileTitle = kTitleSize;
    m_ofn.Flags = flags;
}

int CFileDialog::DoModal() {
    // Without a parent of its own the dialog belongs to the application's main
    // window, which stays disabled while it is open.
    if (!m_ofn.hwndOwner) {
        if (CWnd* mainWindow = AfxGetMainWnd()) {
            m_ofn.hwndOwner = mainWindow->GetSafeHwnd();
        }
    }
    return platform::system().getOpenFileName(m_ofn) ? IDOK : IDCANCEL;
}
