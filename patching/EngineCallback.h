#pragma once
// The engine callback and the progress state it keeps for the whole process.
//
// The engine calls CallBack on the GUI thread, from inside its apply entry, for
// every event of a patch run. Each call first dispatches up to 10 pending
// window messages, then turns the event into lines of the message list, the
// progress bar's position and the status line's text. It returns its code
// unchanged, whatever the event did.
#include "platform/CString.h"
#include "platform/Controls.h"
#include "platform/PatchEngine.h"
#include <cstdint>

// Name of the file being patched (empty until the first file starts).
extern CString g_strCurrentFile;
// Number of files the engine announced last.
extern int32_t g_nTotalFiles;
// Files started in the current run; the patch run sets it to 0 before each engine call.
extern int32_t g_nFilesStarted;
// The main dialog's controls, published when it initialises; not owned here.
extern CListBox* g_pMessageList;
extern CProgressCtrl* g_pProgressBar;
extern CStatic* g_pStatusLine;

// Messages dispatched at the start of every callback.
constexpr int kCallbackPumpLimit = 10;

extern "C" int32_t PATCH_STDCALL CallBack(int32_t code, void* data);

// Shows the abort box for `pszReason` (no owner, the application's name as
// caption) and ends the process with status -1.
[[noreturn]] void AbortPatchApplication(const char* pszReason);
