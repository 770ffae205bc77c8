#pragma once
// The patch run behind "Apply Patch" (CPatchDlg::OnApplyPatch): locate the
// product, build the command line, disable both buttons, call the engine with
// CallBack, then either show success and end the process with status 0, or
// show the failure box and enable both buttons again for another run.
#include "platform/PatchEngine.h"

// The callback the run hands to the engine; null until the first run sets it
// to CallBack.
extern PatchCallback g_pfnCallBack;
