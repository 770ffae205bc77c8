// Stages the program's windows for scripts/screenshots.sh: the main dialog
// during a run held at 50 %, the About box over it, and a failure box. Usage:
//   ztr_screenshot_stage --program=PATH --engine=PATH --handshake=FOLDER
// For each picture it writes FOLDER\NAME.ready holding "WIDTHxHEIGHT+X+Y", the
// screen area to take, and goes on once the script has created FOLDER\NAME.done.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "patching/Texts.h"
#include "platform/PatchEngine.h"
#include "tests/wine/ProgramUnderTest.h"
#include "tests/wine/RemoteWindows.h"
#include "ui/resource.h"

namespace wine_tests {
namespace {

constexpr int kMargin = 12;

// The screen area of both windows, with a margin.
std::string Area(HWND first, HWND second) {
    RECT a, b, both;
    GetWindowRect(first, &a);
    GetWindowRect(second ? second : first, &b);
    UnionRect(&both, &a, &b);
    // A screen area can't begin left of or above 0, so the origin is clamped. The size is measured
    // from the clamped origin, which keeps the right and bottom margins whole: a window from 5 to
    // 405 gives left 0 and width 417.
    long left = std::max(0L, both.left - kMargin), top = std::max(0L, both.top - kMargin);
    char area[64];
    std::snprintf(area, sizeof area, "%ldx%ld+%ld+%ld", both.right + kMargin - left,
                  both.bottom + kMargin - top, left, top);
    return area;
}

// Hands one picture to the script and waits until it has been taken.
bool Pose(const std::string& handshake, const std::string& name, HWND window, HWND over) {
    if (!window) {
        std::fprintf(stderr, "no window for %s\n", name.c_str());
        return false;
    }
    WaitIdle(window);
    std::string ready = handshake + "\\" + name + ".ready";
    // Written under a temporary name and then renamed, so the script never finds a half-written
    // .ready file. The stream is a temporary object: it closes the file at the end of this
    // statement, before the rename.
    std::ofstream(ready + ".part") << Area(window, over) << "\n";
    MoveFileA((ready + ".part").c_str(), ready.c_str());
    std::string done = handshake + "\\" + name + ".done";
    // A minute instead of the default timeout, as the script has to take the picture meanwhile.
    // Running out of time returns false, which ends the staging.
    return WaitUntil([&] { return GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES; },
                     60000);
}

// The engine script stops at its wait on `hold`, which keeps the main dialog in mid-run for the
// first two pictures. Creating that file lets the run go on to its failing result, which brings up
// the box for the third.
int Stage(const std::string& handshake) {
    ProductFolder folder("Screenshots", "ZtrPatch.exe");
    if (!RegisterAppPath(folder.path()))
        return 1;
    std::string hold = folder.File("pictures-taken");
    EngineScript script;
    script.Int(PATCH_MSG_FILE_COUNT, 4);
    // Two of the four announced files run to the end and the third stays at 0, which makes the 50
    // % of the picture.
    for (const char* file : {"QUORLIND.EXE", "QRLROUTE.DLL"}) {
        script.Text(PATCH_MSG_FILE_START, file)
            .Int(PATCH_MSG_FILE_PROGRESS, PATCH_PROGRESS_FULL / 2)
            .Int(PATCH_MSG_FILE_PROGRESS, PATCH_PROGRESS_FULL);
    }
    script.Text(PATCH_MSG_FILE_START, "MAPS.DAT")
        .Int(PATCH_MSG_FILE_PROGRESS, 0)
        .Wait(hold)
        .Result(PATCH_RESULT_WRONG_VERSION);

    RunningProgram program(folder, script);
    HWND main = nullptr;
    // The condition also stores the handle it finds, so `main` is still null after a timeout.
    WaitUntil([&] {
        return (main = FindDialog(program.processId(),
                                  patching::StringTableText(patching::IDS_TITLE_QUORLIND_1_1)));
    });
    if (!main)
        return 1;
    PostClick(main, IDC_APPLY_PATCH);
    if (!program.WaitForHold(hold) || !Pose(handshake, "main-dialog-running", main, nullptr))
        return 1;

    PostSysCommand(main, IDM_ABOUTBOX);
    HWND about = nullptr;
    WaitUntil([&] { return (about = FindDialog(program.processId(), szAboutCaption)) != nullptr; });
    if (!Pose(handshake, "about-box", main, about))
        return 1;
    // The About box has to be gone before the run goes on, or it could still be on screen in the
    // failure picture.
    PostClick(about, IDOK);
    WaitGone(about);

    // Ends the engine's hold: this is the file that its wait command names.
    folder.Touch("pictures-taken");
    HWND box = nullptr;
    WaitUntil([&] { return (box = FindDialog(program.processId(), "ZtrPatch")) != nullptr; });
    if (!Pose(handshake, "failure-box", main, box))
        return 1;
    PostClick(box, IDOK);
    WaitGone(box);
    WaitUntil([&] { return ItemEnabled(main, IDCANCEL); });
    PostClick(main, IDCANCEL);
    return program.WaitForExit() == 0 ? 0 : 1;
}

} // namespace
} // namespace wine_tests

int main(int argc, char** argv) {
    std::string handshake;
    for (int i = 1; i < argc; ++i) {
        // An argument that isn't one of the built-file flags is tried as the handshake folder.
        if (!wine_tests::ReadBuiltFileFlag(argv[i]))
            wine_tests::ReadPathFlag(argv[i], "--handshake=", handshake);
    }
    if (wine_tests::g_builtFiles.program.empty() || wine_tests::g_builtFiles.engine.empty() ||
        handshake.empty()) {
        std::fprintf(stderr, "usage: %s --program=PATH --engine=PATH --handshake=FOLDER\n",
                     argv[0]);
        return 2;
    }
    // Constructed before Stage registers its own app path, and destroyed only after Stage has
    // returned.
    wine_tests::SavedAppPath registration;
    return wine_tests::Stage(handshake);
}
