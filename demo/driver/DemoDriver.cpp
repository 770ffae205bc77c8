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

#include "tests/wine/RemoteWindows.h"
#include "ui/resource.h"

namespace {

using wine_tests::FindOtherDialog;
using wine_tests::ItemText;
using wine_tests::WindowText;

constexpr DWORD kTimeoutMs = 60000;
constexpr DWORD kPollMs = 50;

bool fileExists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void waitForFile(const std::string& path) {
    for (DWORD waited = 0; waited < kTimeoutMs && !fileExists(path); waited += kPollMs) {
        Sleep(kPollMs);
    }
}

void printBox(HWND box) {
    const wine_tests::MessageBoxView view = wine_tests::ReadMessageBox(box);
    std::printf("\n  [message box \"%s\", %s]\n", view.caption.c_str(),
                view.owner ? "owned by the dialog" : "no owner");
    size_t start = 0;
    while (start <= view.text.size()) {
        const size_t end = view.text.find('\n', start);
        std::printf("  | %s\n", view.text.substr(start, end - start).c_str());
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::printf("\n");
    std::fflush(stdout);
}

void pressBoxButton(HWND box) {
    wine_tests::PostClick(box, IDOK);
    wine_tests::WaitUntil([&] { return !IsWindow(box); }, kTimeoutMs);
}

struct Watch {
    size_t linesShown = 0;
    std::string status;
};

// The status line is read before the list, so that it never runs ahead of the
// lines printed before it.
void showChanges(HWND dialog, Watch& watch) {
    const std::string status = ItemText(dialog, IDC_STATUS_LINE);
    const std::vector<std::string> lines =
        wine_tests::ListLines(GetDlgItem(dialog, IDC_MESSAGE_LIST));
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
    PROCESS_INFORMATION process{};
    if (!wine_tests::StartProgramIn(productDir, process))
        return 1;

    HWND dialog = nullptr;
    wine_tests::WaitUntil(
        [&] { return (dialog = FindOtherDialog(process.dwProcessId, nullptr)) != nullptr; },
        kTimeoutMs);
    if (!dialog) {
        std::fprintf(stderr, "ZtrPatch.exe showed no dialog\n");
        TerminateProcess(process.hProcess, 1);
        return 1;
    }
    std::printf("window: %s\n", WindowText(dialog).c_str());
    Watch watch;
    showChanges(dialog, watch);
    std::printf("\n(pressing \"Apply Patch\")\n\n");
    wine_tests::PostClick(dialog, IDC_APPLY_PATCH);

    bool succeeded = false;
    bool handshakeDone = handshakeDir.empty();
    DWORD waited = 0;
    while (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_TIMEOUT) {
        showChanges(dialog, watch);
        HWND box = FindOtherDialog(process.dwProcessId, dialog);
        if (box) {
            Sleep(kPollMs); // let the box finish painting
            showChanges(dialog, watch);
            printBox(box);
            succeeded = wine_tests::ReadMessageBox(box).text == "Patch process successful !!!";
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
                wine_tests::PostClick(dialog, IDCANCEL);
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
