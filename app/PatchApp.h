#pragma once
// The application: runs the main dialog once and lets the process end when it
// closes. F1 in any of its dialogs asks Windows Help for that dialog's page.
#include "platform/App.h"

class CPatchApp : public CWinApp {
public:
    CPatchApp() = default;

    // Runs the main dialog modally as the main window; always FALSE, so the
    // process ends when the dialog closes.
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
