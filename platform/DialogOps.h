#pragma once
// The dialog manager beneath CDialog: the Win32 one, or a recording double
// that lets native tests open and drive dialogs.
#include "platform/WindowHandle.h"

class CDialog;

namespace platform {

class DialogOps {
public:
    virtual ~DialogOps() = default;
    // Creates the dialog from its template, runs OnInitDialog and the modal loop,
    // and returns the result passed to endDialog (-1 when it cannot be created).
    virtual int runModal(CDialog& dialog) = 0;
    virtual void endDialog(WindowHandle dialog, int result) = 0;
    // The child control `id` of `dialog`, or null.
    virtual WindowHandle dialogItem(WindowHandle dialog, int id) = 0;
};

} // namespace platform
