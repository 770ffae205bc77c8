// Measures one run of ZtrPatch.exe from outside, as a user's desktop sees it:
// registers PRODUCT_DIR as the product's App Paths entry, starts the program
// there, presses "Apply Patch", and until the first message box opens sends
// the main dialog a WM_NULL every 50 ms with SendMessageTimeout, timing each
// answer. Then it reads the list's length and the process's peak memory,
// closes the box and prints one "name value" line per figure:
//
//   ztr_drive_program PRODUCT_DIR [TIMEOUT_S]
//
//   seconds               from the click to the first message box
//   probes                WM_NULL probes sent meanwhile
//   slowest_answer_ms     the longest any of them took to be answered
//   answers_over_250_ms   probes not answered within 250 ms
//   late_probe            each of those: when it was sent (seconds from the
//                         click), how long the call took, and whether the
//                         dialog answered at all; a call that took much
//                         longer than 250 ms was held up outside the dialog
//                         (the probe itself or the system stalled)
//   list_lines            lines of the message list when the box opened
//   peak_working_set      bytes
//   peak_private          bytes (committed memory)
//   box                   the box's text, first line
#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "patching/Texts.h"
#include "tests/wine/RemoteWindows.h"

namespace {

constexpr int kApplyPatchId = 1006;
constexpr int kMessageListId = 1005;
constexpr int kBoxTextId = 0xFFFF;
constexpr DWORD kProbeEveryMs = 50;
constexpr UINT kAnswerLimitMs = 250;

struct Search {
    DWORD processId;
    HWND except;
    HWND found;
};

BOOL CALLBACK FindDialogOfProcess(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char className[32] = {};
    GetClassNameA(window, className, sizeof className);
    if (owner == search->processId && window != search->except && IsWindowVisible(window) &&
        std::string(className) == "#32770") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND DialogOfProcess(DWORD processId, HWND except) {
    Search search{processId, except, nullptr};
    EnumWindows(FindDialogOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string BoxText(HWND box) {
    wchar_t text[1024] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(GetDlgItem(box, kBoxTextId), WM_GETTEXT, 1024,
                        reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000, &ignored);
    char narrow[1024] = {};
    WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    std::string line = narrow;
    return line.substr(0, line.find('\n'));
}

bool RegisterProduct(const std::string& directory) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, szAppPathsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG status = RegSetValueExA(key, szPathValueName, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(directory.c_str()),
                                 static_cast<DWORD>(directory.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ztr_drive_program PRODUCT_DIR [TIMEOUT_S]\n");
        return 2;
    }
    const std::string productDir = argv[1];
    const DWORD timeoutMs = (argc == 3 ? static_cast<DWORD>(std::atol(argv[2])) : 3600) * 1000;
    if (!RegisterProduct(productDir)) {
        std::fprintf(stderr, "cannot register %s under App Paths\n", productDir.c_str());
        return 1;
    }
    PROCESS_INFORMATION process{};
    if (!wine_tests::StartProgramIn(productDir, process))
        return 1;
    HWND dialog = nullptr;
    for (DWORD waited = 0; waited < 60000 && !dialog; waited += kProbeEveryMs) {
        Sleep(kProbeEveryMs);
        dialog = DialogOfProcess(process.dwProcessId, nullptr);
    }
    if (!dialog) {
        std::fprintf(stderr, "ZtrPatch.exe showed no dialog\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    DWORD_PTR ignored = 0;
    SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &ignored);

    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    auto elapsedMs = [&] {
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
               static_cast<double>(frequency.QuadPart);
    };
    QueryPerformanceCounter(&start);
    PostMessageA(GetDlgItem(dialog, kApplyPatchId), BM_CLICK, 0, 0);

    long probes = 0, late = 0;
    double slowest = 0;
    HWND box = nullptr;
    while (!box && elapsedMs() < timeoutMs) {
        const double sent = elapsedMs();
        const bool answered =
            SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerLimitMs, &ignored) != 0;
        const double took = elapsedMs() - sent;
        if (!answered || took > kAnswerLimitMs) {
            ++late;
            std::printf("late_probe %.2f s %.0f ms answered %d\n", sent / 1000.0, took,
                        answered ? 1 : 0);
        }
        slowest = std::max(slowest, took);
        ++probes;
        box = DialogOfProcess(process.dwProcessId, dialog);
        if (!box)
            Sleep(kProbeEveryMs);
    }
    const double seconds = elapsedMs() / 1000.0;
    if (!box) {
        std::fprintf(stderr, "no message box within the timeout\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    Sleep(kProbeEveryMs); // let the box finish painting
    const LRESULT lines = SendMessageW(GetDlgItem(dialog, kMessageListId), LB_GETCOUNT, 0, 0);
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory);
    const std::string text = BoxText(box);

    std::printf("seconds %.2f\n", seconds);
    std::printf("probes %ld\n", probes);
    std::printf("slowest_answer_ms %.0f\n", slowest);
    std::printf("answers_over_250_ms %ld\n", late);
    std::printf("list_lines %ld\n", static_cast<long>(lines));
    std::printf("peak_working_set %lu\n", static_cast<unsigned long>(memory.PeakWorkingSetSize));
    std::printf("peak_private %lu\n", static_cast<unsigned long>(memory.PeakPagefileUsage));
    std::printf("box %s\n", text.c_str());
    std::fflush(stdout);

    HWND button = FindWindowExA(box, nullptr, "Button", nullptr);
    PostMessageA(button ? button : box, button ? BM_CLICK : WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT) {
        // A failed run keeps the dialog open: close it the way a user would.
        PostMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        if (WaitForSingleObject(process.hProcess, 10000) == WAIT_TIMEOUT)
            TerminateProcess(process.hProcess, 1);
    }
    return text == "Patch process successful !!!" ? 0 : 1;
}
