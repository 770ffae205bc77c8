// Drives ZtrPatch.exe for the headless demo the way a user would: presses
// "Apply Patch", prints the message list and the status line as they change,
// reports every message box, closes it, and says how the run ended.
//
//   ztr_demo_driver PRODUCT_DIR [HANDSHAKE_DIR]
//
// With HANDSHAKE_DIR, the driver creates HANDSHAKE_DIR\box-shown while the
// first message box is open and waits for HANDSHAKE_DIR\box-done before it
// closes the box, so that a screenshot can be taken of it.
// Exit status: 0 when the program reported success and ended with status 0.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr DWORD kTimeoutMs = 60000;
constexpr DWORD kPollMs = 50;
constexpr int kApplyPatchId = 1006;
constexpr int kMessageListId = 1005;
constexpr int kStatusLineId = 1002;
constexpr int kBoxTextId = 0xFFFF;

struct Search {
    DWORD processId;
    HWND except;
    HWND found;
};

BOOL CALLBACK findDialogOfProcess(HWND window, LPARAM parameter) {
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

HWND dialogOfProcess(DWORD processId, HWND except) {
    Search search{processId, except, nullptr};
    EnumWindows(findDialogOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

std::string windowText(HWND window) {
    wchar_t text[1024] = {};
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                        &ignored);
    return narrow(text);
}

// List lines are read with the wide call: across processes the ANSI one hands
// back UTF-16 on Wine.
std::vector<std::string> listLines(HWND list) {
    std::vector<std::string> lines;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
        std::wstring line(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(line.data()));
        line.resize(wcslen(line.c_str()));
        lines.push_back(narrow(line));
    }
    return lines;
}

bool fileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void waitForFile(const std::string& path) {
    for (DWORD waited = 0; waited < kTimeoutMs && !fileExists(path); waited += kPollMs) {
        Sleep(kPollMs);
    }
}

void printBox(HWND box) {
    const bool owned = GetWindow(box, GW_OWNER) != nullptr;
    std::printf("\n  [message box \"%s\", %s]\n", windowText(box).c_str(),
                owned ? "owned by the dialog" : "no owner");
    std::string text = windowText(GetDlgItem(box, kBoxTextId));
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        std::printf("  | %s\n", text.substr(start, end - start).c_str());
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::printf("\n");
    std::fflush(stdout);
}

void pressBoxButton(HWND box) {
    HWND button = FindWindowExA(box, nullptr, "Button", nullptr);
    PostMessageA(button ? button : box, button ? BM_CLICK : WM_CLOSE, 0, 0);
    for (DWORD waited = 0; waited < kTimeoutMs && IsWindow(box); waited += kPollMs) {
        Sleep(kPollMs);
    }
}

struct Watch {
    size_t linesShown = 0;
    std::string status;
};

// The status line is read before the list, so that it never runs ahead of the
// lines printed before it.
void showChanges(HWND dialog, Watch& watch) {
    const std::string status = windowText(GetDlgItem(dialog, kStatusLineId));
    const std::vector<std::string> lines = listLines(GetDlgItem(dialog, kMessageListId));
    for (; watch.linesShown < lines.size(); ++watch.linesShown) {
        std::printf("list:   %s\n", lines[watch.linesShown].c_str());
    }
    if (status != watch.status) {
        watch.status = status;
        std::printf("status: %s\n", status.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: ztr_demo_driver PRODUCT_DIR [HANDSHAKE_DIR]\n");
        return 2;
    }
    const std::string productDir = argv[1];
    const std::string handshakeDir = argc == 3 ? argv[2] : "";
    std::string commandLine = "\"" + productDir + "\\ZtrPatch.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        productDir.c_str(), &startup, &process)) {
        std::fprintf(stderr, "cannot start %s (error %lu)\n", commandLine.c_str(), GetLastError());
        return 1;
    }

    HWND dialog = nullptr;
    for (DWORD waited = 0; waited < kTimeoutMs && !dialog; waited += kPollMs) {
        Sleep(kPollMs);
        dialog = dialogOfProcess(process.dwProcessId, nullptr);
    }
    if (!dialog) {
        std::fprintf(stderr, "ZtrPatch.exe showed no dialog\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    std::printf("window: %s\n", windowText(dialog).c_str());
    Watch watch;
    showChanges(dialog, watch);
    std::printf("\n(pressing \"Apply Patch\")\n\n");
    PostMessageA(GetDlgItem(dialog, kApplyPatchId), BM_CLICK, 0, 0);

    bool succeeded = false;
    bool handshakeDone = handshakeDir.empty();
    DWORD waited = 0;
    while (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_TIMEOUT) {
        showChanges(dialog, watch);
        HWND box = dialogOfProcess(process.dwProcessId, dialog);
        if (box) {
            Sleep(kPollMs); // let the box finish painting
            showChanges(dialog, watch);
            printBox(box);
            succeeded = windowText(GetDlgItem(box, kBoxTextId)) == "Patch process successful !!!";
            if (!handshakeDone) {
                CloseHandle(CreateFileA((handshakeDir + "\\box-shown").c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_ALWAYS, 0, nullptr));
                waitForFile(handshakeDir + "\\box-done");
                handshakeDone = true;
            }
            pressBoxButton(box);
            if (!succeeded && IsWindowEnabled(GetDlgItem(dialog, IDCANCEL))) {
                showChanges(dialog, watch);
                std::printf("\n(the patch failed: closing the program with \"Cancel\")\n");
                PostMessageA(GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
            }
            waited = 0;
        } else if ((waited += kPollMs) > kTimeoutMs) {
            std::fprintf(stderr, "ZtrPatch.exe stopped responding\n");
            TerminateProcess(process.hProcess, 1);
            return 1;
        }
    }
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    std::printf("\nZtrPatch.exe ended with exit status %ld\n", static_cast<long>(exitCode));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return succeeded && exitCode == 0 ? 0 : 1;
}
