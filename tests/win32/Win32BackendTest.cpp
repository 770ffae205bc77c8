// The Win32 backends against real windows of this thread, and the string
// table as the resource compiler built it.
#include "patching/Texts.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32ControlOps.h"
#include "platform/win32/Win32Resources.h"
#include <gtest/gtest.h>
#include <string>

namespace {

using platform::WindowHandle;

constexpr char kCountingClass[] = "ZtrCountingWindow";
// A global, because the window procedure is a plain function that cannot reach the fixture. A test
// that counts has to set it to 0 first.
int g_userMessagesSeen = 0;

// Window procedure of the parent window. It counts WM_USER, which the pump test posts, and leaves
// the other messages to the default handling.
LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        ++g_userMessagesSeen;
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Gives each test a hidden parent window with a list box, a progress bar and a static text, made
// anew in SetUp. The backend works on these through ops, and the tests read the result back with
// plain Windows calls.
class Win32ControlOpsTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. Both window classes must be registered by then:
    // creating the parent or the progress bar fails while its class is unknown.
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX classes{sizeof classes, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&classes);
        WNDCLASSA counting{};
        counting.lpfnWndProc = CountingProc;
        counting.hInstance = GetModuleHandleA(nullptr);
        counting.lpszClassName = kCountingClass;
        RegisterClassA(&counting);
    }

    void SetUp() override {
        parent = CreateWindowExA(0, kCountingClass, "parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                 nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
        // Without LBS_SORT the list box keeps lines in the order they were added. WS_VSCROLL gives
        // it the scroll bar that the scrolling test reads.
        list = Child("LISTBOX", WS_VSCROLL | LBS_NOTIFY, 1005);
        bar = Child(PROGRESS_CLASSA, 0, 1000);
        status = Child("STATIC", 0, 1002);
        // Empties the queue of what creating the windows left there, so that it does not use up
        // the limit in the pump test.
        DrainQueue();
    }
    // Destroying the parent also destroys its child windows, so the three controls need no call of
    // their own.
    void TearDown() override { DestroyWindow(parent); }

    // For a child window the menu argument of CreateWindowExA carries the control id, hence the
    // cast. A failure is reported with EXPECT, as ASSERT cannot be used in a function that returns
    // a value.
    WindowHandle Child(const char* className, DWORD style, int id) {
        HWND child = CreateWindowExA(0, className, "", WS_CHILD | WS_VISIBLE | style, 0, 0, 300,
                                     100, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     GetModuleHandleA(nullptr), nullptr);
        EXPECT_NE(child, nullptr) << className;
        return child;
    }

    // Dispatching is needed for the loop to end: a paint message keeps coming back until its
    // window has been painted.
    static void DrainQueue() {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageA(&message);
        }
    }

    static LRESULT Send(WindowHandle window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
    }

    platform::Win32ControlOps ops;
    HWND parent = nullptr;
    WindowHandle list = nullptr;
    WindowHandle bar = nullptr;
    WindowHandle status = nullptr;
};

// The texts are chosen out of alphabetical order, so a list that sorted them, with or without
// regard to letter case, would fail.
TEST_F(Win32ControlOpsTest, LinesGoAfterTheLastAndReadBack) {
    ops.appendLine(list, "zebra");
    ops.addLine(list, "apple");
    ops.appendLine(list, "Mango");
    ASSERT_EQ(ops.getLineCount(list), 3);
    char buffer[260];
    const char* expected[] = {"zebra", "apple", "Mango"};
    for (int i = 0; i < 3; ++i) {
        ops.getLine(list, i, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, expected[i]) << i;
    }
    // The indexes just before the first and just after the last line must give an empty text, not
    // what the buffer held before.
    for (int index : {-1, 3}) {
        strcpy(buffer, "stale");
        ops.getLine(list, index, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "") << index;
    }
}

// LB_GETTEXT takes no buffer size, so the backend has to do the cutting itself. A capacity of 260
// leaves 259 characters and the NUL, and the 40 marked bytes behind it must stay as they are.
TEST_F(Win32ControlOpsTest, LineLongerThanTheBufferIsCutAndNothingBeyondIsWritten) {
    const std::string longLine(1000, 'L');
    ops.appendLine(list, longLine.c_str());
    char buffer[300];
    memset(buffer, '#', sizeof buffer);
    ops.getLine(list, 0, buffer, 260);
    EXPECT_EQ(std::string(buffer), std::string(259, 'L'));
    for (std::size_t i = 260; i < sizeof buffer; ++i) {
        ASSERT_EQ(buffer[i], '#') << i;
    }
    // A line of exactly the buffer's capacity still fits whole.
    ops.appendLine(list, std::string(259, 'x').c_str());
    ops.getLine(list, 1, buffer, 260);
    EXPECT_EQ(std::string(buffer), std::string(259, 'x'));
}

TEST_F(Win32ControlOpsTest, SelectLineHighlightsIt) {
    for (const char* line : {"a", "b", "c"}) {
        ops.appendLine(list, line);
    }
    ops.selectLine(list, 2);
    EXPECT_EQ(Send(list, LB_GETCURSEL), 2);
}

// The progress display adds lines with painting off and selects the last one
// before turning it back on: the list must still end scrolled to that line,
// with its scroll bar telling so, although nothing was painted meanwhile.
TEST_F(Win32ControlOpsTest, LastLineSelectedWhileFrozenEndsInViewWithItsScrollBar) {
    ops.appendLine(list, "shown at once");
    ops.setRedraw(list, false);
    // Both the number of lines added while frozen and the index of the last one, since the line
    // shown at once has index 0.
    constexpr int kLast = 50;
    for (int i = 1; i <= kLast; ++i) {
        ops.appendLine(list, ("line " + std::to_string(i)).c_str());
    }
    ops.selectLine(list, kLast);
    ops.setRedraw(list, true);
    ops.repaint(list);

    EXPECT_EQ(Send(list, LB_GETCURSEL), kLast);
    RECT client{};
    GetClientRect(static_cast<HWND>(list), &client);
    const int itemHeight = static_cast<int>(Send(list, LB_GETITEMHEIGHT, 0));
    // Guards the division below, which turns the height of the view into a number of rows.
    ASSERT_GT(itemHeight, 0);
    const int top = static_cast<int>(Send(list, LB_GETTOPINDEX));
    EXPECT_GT(top, 0);
    EXPECT_GE(top + client.bottom / itemHeight, kLast) << "the last line is below the view";
    SCROLLINFO scroll{};
    scroll.cbSize = sizeof scroll;
    scroll.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(static_cast<HWND>(list), SB_VERT, &scroll));
    // The scroll range counts line indexes, 0 to 50 for these 51 lines, and the thumb position is
    // the index of the top line.
    EXPECT_EQ(scroll.nMax, kLast);
    EXPECT_EQ(scroll.nPos, top);
}

TEST_F(Win32ControlOpsTest, ProgressRangeStepAndPosition) {
    ops.setProgressRange(bar, 0, 100);
    PBRANGE range{};
    // PBM_GETRANGE returns a single limit, so the structure is passed to get both.
    Send(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, 0);
    EXPECT_EQ(range.iHigh, 100);
    ops.setProgressStep(bar, 1);
    EXPECT_EQ(Send(bar, PBM_SETSTEP, 1), 1) << "PBM_SETSTEP returns the step set before";
    ops.setProgressPos(bar, 42);
    EXPECT_EQ(Send(bar, PBM_GETPOS), 42);
    // The control keeps positions within its range.
    ops.setProgressPos(bar, 166);
    EXPECT_EQ(Send(bar, PBM_GETPOS), 100);
}

TEST_F(Win32ControlOpsTest, WindowTextAndEnabling) {
    // The percent sign has to arrive unchanged: the text is shown as given and not used as a
    // format.
    ops.setWindowText(status, "Patch process is 49 % complete.");
    char text[64];
    GetWindowTextA(static_cast<HWND>(status), text, sizeof text);
    EXPECT_STREQ(text, "Patch process is 49 % complete.");
    ops.enableWindow(status, false);
    EXPECT_FALSE(IsWindowEnabled(static_cast<HWND>(status)));
    ops.enableWindow(status, true);
    EXPECT_TRUE(IsWindowEnabled(static_cast<HWND>(status)));
}

// Of 15 messages the first call takes 10. The second takes the remaining 5 and must then return
// instead of waiting for more.
TEST_F(Win32ControlOpsTest, PumpDispatchesAtMostItsLimitAndStopsWhenTheQueueIsEmpty) {
    g_userMessagesSeen = 0;
    for (int i = 0; i < 15; ++i) {
        PostMessageA(parent, WM_USER, 0, 0);
    }
    ops.pumpMessages(10);
    EXPECT_EQ(g_userMessagesSeen, 10);
    ops.pumpMessages(10);
    EXPECT_EQ(g_userMessagesSeen, 15);
    MSG message;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE));
}

// What the open box showed, read from inside its modal loop, which then closes it.
struct OpenBox {
    bool found = false;
    HWND owner = nullptr;
    std::string caption;
    std::string text;
} g_openBox;

// Called for each window of the thread. Returning TRUE goes on to the next one; FALSE ends the
// search once a window of the system's dialog class has been read.
BOOL CALLBACK InspectAndClose(HWND window, LPARAM) {
    char className[16];
    GetClassNameA(window, className, sizeof className);
    if (strcmp(className, "#32770") != 0) {
        return TRUE;
    }
    char text[256];
    g_openBox.found = true;
    g_openBox.owner = GetWindow(window, GW_OWNER);
    GetWindowTextA(window, text, sizeof text);
    g_openBox.caption = text;
    GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    g_openBox.text = text;
    // Posted rather than sent, so the box closes after this callback has returned; IDOK then
    // becomes the result of messageBox().
    PostMessageA(window, WM_COMMAND, IDOK, 0);
    return FALSE;
}

// EnumThreadWindows returns FALSE when the callback stopped it, which means the box was found.
// Until then the timer stays and tries again 50 ms later.
void CALLBACK OnBoxTimer(HWND, UINT, UINT_PTR timer, DWORD) {
    if (EnumThreadWindows(GetCurrentThreadId(), InspectAndClose, 0) == FALSE || g_openBox.found) {
        KillTimer(nullptr, timer);
    }
}

TEST_F(Win32ControlOpsTest, MessageBoxIsOwnedOrUnownedAsAsked) {
    for (HWND owner : {static_cast<HWND>(nullptr), parent}) {
        g_openBox = {};
        // Must be set before the box opens, because messageBox() does not return until the box is
        // closed. The box's own message loop delivers this timer, which has no window.
        SetTimer(nullptr, 0, 50, OnBoxTimer);
        EXPECT_EQ(ops.messageBox(owner, "Invalid Patch File", "ztr_win32_tests", MB_ICONHAND),
                  IDOK);
        ASSERT_TRUE(g_openBox.found);
        EXPECT_EQ(g_openBox.owner, owner);
        EXPECT_EQ(g_openBox.caption, "ztr_win32_tests");
        EXPECT_EQ(g_openBox.text, "Invalid Patch File");
    }
}

TEST(Win32ResourcesTest, StringTableResourceHoldsTheSameTextsAsTheSource) {
    platform::Win32Resources resources;
    // Covers ids with and without a text: where the source has none, loading must report failure
    // and also empty the text passed in.
    for (unsigned id = 100; id <= 127; ++id) {
        std::string text = "left over";
        const char* expected = patching::StringTableText(id);
        EXPECT_EQ(resources.loadString(id, text), expected != nullptr) << id;
        EXPECT_EQ(text, expected ? expected : "") << id;
    }
}

// The first check uses the name of the running test executable. In the table, a backslash, a slash
// or a colon ends the folder part, and just the last extension goes: ZtrPatch.v2.exe keeps .v2,
// and the dot in My.Dir cuts nothing.
TEST(Win32ResourcesTest, ApplicationNameIsTheModuleFileNameWithoutExtension) {
    EXPECT_EQ(platform::Win32Resources().applicationName(), "ztr_win32_tests");
    struct Case {
        const char* path;
        const char* name;
    } const cases[] = {
        {"C:\\QUORLIND\\ZtrPatch.EXE", "ZtrPatch"},
        {"C:/patch/ZtrPatch.exe", "ZtrPatch"},
        {"A:ZtrPatch.exe", "ZtrPatch"},
        {"C:\\kit\\ZtrPatch.v2.exe", "ZtrPatch.v2"},
        {"C:\\My.Dir\\ZtrPatch", "ZtrPatch"},
        {"ZtrPatch", "ZtrPatch"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ApplicationNameFromPath(c.path), c.name) << c.path;
    }
}

} // namespace
