#pragma once
// Reading and driving the windows of a program under test from another process,
// only through window messages, as an outside tool sees them. Every call that
// talks to the program has a timeout, so a hung program fails a test instead
// of hanging it.
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace wine_tests {

inline constexpr DWORD kWaitTimeoutMs = 10000;

// Polls `condition` every 50 ms until it holds or the timeout passes; returns
// whether it held.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitTimeoutMs);

// Returns once `window` has handled every message sent before (false: hung or gone).
bool WaitIdle(HWND window);
// Waits until `window` is destroyed or hidden.
bool WaitGone(HWND window);

// The visible top-level dialog (class #32770) of the process with this caption, or null.
HWND FindDialog(DWORD processId, const std::string& caption);
// Any visible top-level dialog of the process but `except`, or null.
HWND FindOtherDialog(DWORD processId, HWND except);
// Every visible top-level window of the process as "class 'caption'", for failure messages.
std::string DescribeWindows(DWORD processId);

std::string WindowText(HWND window);
std::string ItemText(HWND dialog, int id);
bool ItemEnabled(HWND dialog, int id);
std::vector<std::string> ListLines(HWND list);
int ListSelection(HWND list);
int ProgressPosition(HWND bar);
// The icon handle that an icon static shows (STM_GETICON). WM_GETICON, in
// contrast, fails across processes on Wine.
HICON StaticIcon(HWND iconControl);

// Pixels as 0x00RRGGBB, row by row from the top.
using Pixels = std::vector<DWORD>;
// What the screen shows in the top left `size` x `size` pixels of `window`.
Pixels ScreenPixels(HWND window, int size);
// `icon` drawn at `size` x `size` over `background`.
Pixels IconPixels(HICON icon, int size, COLORREF background);

// What a message box shows: its static 0xFFFF, its visible buttons and icon.
struct MessageBoxView {
    std::string caption;
    std::string text;
    HWND owner = nullptr;
    std::vector<std::string> buttons;
    bool hasIcon = false;
};
MessageBoxView ReadMessageBox(HWND box);

// Clicks a button of a dialog the way the dialog manager reports it: a posted
// WM_COMMAND with BN_CLICKED from that control.
void PostClick(HWND dialog, int id);
void PostSysCommand(HWND window, WPARAM command);
// Replaces an edit control's text, as typing over it would.
bool TypeText(HWND edit, const std::string& text);
// The visible child window of this class with `preferredId`, else the first one.
HWND FindChild(HWND parent, const char* className, int preferredId);

// Starts `directory`\ZtrPatch.exe with `directory` as its current directory,
// as a user starting it from the product's folder; says on stderr why not.
bool StartProgramIn(const std::string& directory, PROCESS_INFORMATION& process);

} // namespace wine_tests
