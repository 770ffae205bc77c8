#pragma once
// The engine callback and the progress state it keeps for the whole process.
//
// The engine calls CallBack on the GUI thread, from inside its apply entry, for
// every event of a patch run. Each call first dispatches up to 10 pending
// window messages, then turns the event into lines of the message list, the
// progress bar's position and the status line's text. It returns its code
// unchanged, whatever the event did.
//
// Lines are added at once, but painted in ticks: the list does not repaint
// while lines come in, and its repaint, the selection of the newest progress
// line, the bar's position and the status text wait until kProgressTickMs
// have passed since the last tick. Painting a list box line by line costs
// milliseconds a line, which made a patch of many files take hours.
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
// Least time between two ticks of the progress display.
constexpr uint32_t kProgressTickMs = 100;

extern "C" int32_t PATCH_STDCALL CallBack(int32_t code, void* data);

// The last tick of a run, whatever the time: shows what the events changed
// since the tick before and lets the list repaint itself again. The patch run
// calls it when the engine returns, before any box; the next event after it
// ticks at once.
void FinishProgressDisplay();

// Shows the abort box for `pszReason` (no owner, the application's name as
// caption) and ends the process with status -1.
[[noreturn]] void AbortPatchApplication(const char* pszReason);
