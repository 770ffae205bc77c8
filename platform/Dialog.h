#pragma once
// A framework-shaped modal dialog over the platform's dialog manager, with
// data exchange between members and controls.
#include "platform/Controls.h"
#include "platform/Types.h"

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : m_nIDHelp(templateId), m_pParentWnd(parent) {}
    virtual ~CDialog() = default;

    // Runs the dialog modally; returns the value passed to EndDialog, -1 when
    // the dialog could not be created.
    virtual int DoModal();

    // Called once the window and its controls exist; the default loads the
    // members from the controls (data exchange, loading direction).
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();

    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    void EndDialog(int result);

    UINT templateId() const { return m_nIDHelp; }
    CWnd* parent() const { return m_pParentWnd; }

protected:
    UINT m_nIDHelp;
    CWnd* m_pParentWnd;
};

// Attaches `control` to the dialog's child window `id`.
void DDX_Control(CDataExchange* pDX, int id, CWnd& control);
