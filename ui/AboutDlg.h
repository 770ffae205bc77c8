#pragma once
// The About box (template 100): the program's icon, the product and version
// line, the maker's notice and "OK". Its caption and version line replace the
// template's texts at run time.
#include "platform/CString.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"

class CAboutDlg : public CDialog {
public:
    CAboutDlg();

    CStatic m_iconControl;
    // The version line; set between construction and DoModal. At most 50 characters.
    CString m_strVersion;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    // Sets the caption and replaces the template's icon with the program's (group 1).
    BOOL OnInitDialog() override;

    DECLARE_MESSAGE_MAP()
};
