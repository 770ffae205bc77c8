// The program's entry on Windows: installs the Win32 backends, watches the
// dialog manager's modal loops for F1 and runs the application.
#include "platform/win32/Win32.h"
#include <commctrl.h>

#include "platform/App.h"
#include "platform/Services.h"
#include "platform/win32/Win32Clock.h"
#include "platform/win32/Win32ControlOps.h"
#include "platform/win32/Win32DialogOps.h"
#include "platform/win32/Win32Engine.h"
#include "platform/win32/Win32Resources.h"
#include "platform/win32/Win32SystemOps.h"
#include <string>
#include <vector>

namespace {

HHOOK g_hMessageFilter = nullptr;

bool ModifierHeld() {
    return GetKeyState(VK_SHIFT) < 0 || GetKeyState(VK_CONTROL) < 0 || GetKeyState(VK_MENU) < 0;
}

// Every message a dialog's modal loop takes passes here before the dialog
// manager handles it; F1 becomes the Help command.
LRESULT CALLBACK MessageFilter(int code, WPARAM wParam, LPARAM lParam) {
    CWinApp* app = AfxGetApp();
    if (code == MSGF_DIALOGBOX && app) {
        const MSG* message = reinterpret_cast<const MSG*>(lParam);
        if (message->message == WM_KEYDOWN && message->wParam == VK_F1 && !ModifierHeld()) {
            app->OnHelpKey();
            return TRUE;
        }
    }
    return CallNextHookEx(g_hMessageFilter, code, wParam, lParam);
}

std::string ModulePath() {
    std::vector<char> path(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            return std::string(path.data(), length);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Locals, not statics: the process may end inside the run through exit,
    // and nothing may be torn down beneath the dialogs meanwhile.
    platform::Win32ControlOps controls;
    platform::Win32Engine engine;
    platform::Win32Resources resources;
    platform::Win32SystemOps system;
    platform::Win32DialogOps dialogs;
    platform::Win32Clock clock;
    platform::services() = {&controls, &engine, &resources, &system, &dialogs, &clock};

    InitCommonControls(); // registers the progress bar's window class
    g_hMessageFilter =
        SetWindowsHookExA(WH_MSGFILTER, MessageFilter, nullptr, GetCurrentThreadId());
    const int status = platform::RunApplication(ModulePath().c_str());
    if (g_hMessageFilter) {
        UnhookWindowsHookEx(g_hMessageFilter);
    }
    platform::services() = {};
    return status;
}
