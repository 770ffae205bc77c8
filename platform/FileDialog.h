#pragma once
// A framework-shaped file dialog over the platform's open-file dialog. Each
// object runs one dialog; its record `m_ofn` may be changed between
// construction and DoModal (for example its title).
#include "platform/CString.h"
#include "platform/Controls.h"
#include "platform/SystemOps.h"
#include "platform/WindowsValues.h"
#include <string>

class CFileDialog {
public:
    // `filter` lists label and pattern pairs, each part ended by '|', the list
    // by a second '|': "Text Files (*.txt)|*.txt||". `fileName` is copied into
    // the path buffer as the dialog's initial name, cut to fit. Only open
    // dialogs are provided.
    CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr,
                const char* fileName = nullptr,
                unsigned long flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                const char* filter = nullptr, CWnd* parent = nullptr);
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK when the user confirmed a file; IDCANCEL otherwise, also when the
    // dialog could not open.
    int DoModal();

    // The chosen file's name part and its full path.
    CString GetFileName() const { return m_szFileTitle; }
    CString GetPathName() const { return m_szFileName; }

    platform::OpenFileName m_ofn;

private:
    static constexpr unsigned long kPathSize = 260;
    static constexpr unsigned long kTitleSize = 64;

    char m_szFileName[kPathSize] = {};
    char m_szFileTitle[kTitleSize] = {};
    std::string m_strFilter;
    std::string m_strDefExt;
};
