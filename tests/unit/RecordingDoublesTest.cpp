// The doubles other tests stand on: what they keep must be what was done.
#include "platform/WindowsValues.h"
#include "platform/recording/RecordingControls.h"
#include "platform/recording/RecordingEngine.h"
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

using platform::EngineEvent;
using platform::RecordingControls;
using platform::RecordingEngine;

TEST(RecordingControlsTest, GetLineCutsToTheBufferAndGivesEmptyTextOutsideTheList) {
    RecordingControls controls;
    auto list = controls.createWindow(1005);
    controls.appendLine(list, "first");
    controls.addLine(list, "second line");

    // Room for six characters and the terminating zero, so "second line" is cut to "second".
    char buffer[7];
    controls.getLine(list, 1, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "second");
    // The two lines have indexes 0 and 1, so these are the nearest values outside on either side.
    for (int index : {-1, 2}) {
        controls.getLine(list, index, buffer, sizeof buffer);
        EXPECT_STREQ(buffer, "") << index;
    }
    EXPECT_EQ(controls.getLineCount(list), 2);
    // Calls outside the list are counted as well: one good read and two empty ones.
    EXPECT_EQ(controls.getLineCalls, 3);
}

TEST(RecordingControlsTest, SelectionOutsideTheListClearsIt) {
    RecordingControls controls;
    auto list = controls.createWindow(1005);
    controls.appendLine(list, "only");
    controls.selectLine(list, 0);
    EXPECT_EQ(controls.window(list).selection, 0);
    // With a single line, index 1 is just past the end. The earlier selection is dropped, not
    // kept, and -1 stands for none.
    controls.selectLine(list, 1);
    EXPECT_EQ(controls.window(list).selection, -1);
}

TEST(RecordingControlsTest, MessageBoxIsRecordedBeforeTheScriptedAnswer) {
    RecordingControls controls;
    auto dialog = controls.createWindow(102);
    auto button = controls.createWindow(1006);
    controls.enableWindow(button, false);
    bool buttonEnabledWhileOpen = true;
    controls.onMessageBox = [&](const platform::MessageBoxRecord& box) {
        // The box is already in the list when the hook runs, so a hook can look at its own record
        // and at the state of other windows while the box is open.
        EXPECT_EQ(controls.messageBoxes.size(), 1u);
        EXPECT_EQ(box.text, "text");
        buttonEnabledWhileOpen = controls.window(button).enabled;
        return IDCANCEL;
    };
    EXPECT_EQ(controls.messageBox(dialog, "text", "caption", MB_ICONHAND), IDCANCEL);
    EXPECT_FALSE(buttonEnabledWhileOpen);
    ASSERT_EQ(controls.messageBoxes.size(), 1u);
    EXPECT_EQ(controls.messageBoxes[0].owner, dialog);
    EXPECT_EQ(controls.messageBoxes[0].caption, "caption");
    EXPECT_EQ(controls.messageBoxes[0].type, static_cast<unsigned>(MB_ICONHAND));

    // Without a hook the double answers IDOK by itself.
    controls.onMessageBox = nullptr;
    EXPECT_EQ(controls.messageBox(nullptr, "unowned", "c", MB_OK), IDOK);
    EXPECT_EQ(controls.messageBoxes[1].owner, nullptr);
}

TEST(RecordingControlsTest, PumpDispatchesAtMostItsLimitOfPendingMessages) {
    RecordingControls controls;
    // The first pump takes 10 of the 13 and the second the remaining 3. Each pump records the
    // limit it was given, not the number it dispatched.
    controls.pendingMessages = 13;
    int hookCalls = 0;
    controls.onPump = [&](int) { ++hookCalls; };
    controls.pumpMessages(10);
    controls.pumpMessages(10);
    EXPECT_EQ(controls.dispatchedMessages, 13);
    EXPECT_EQ(controls.pendingMessages, 0);
    EXPECT_EQ(controls.pumpLimits, (std::vector<int>{10, 10}));
    // The hook runs once for each pump, however many messages that pump handled.
    EXPECT_EQ(hookCalls, 2);
}

TEST(RecordingControlsTest, ExitRecordsTheStatusAndThrows) {
    RecordingControls controls;
    try {
        controls.exit(-1);
        // Reached only if exit returns. It has to throw, so that code after it does not run on as
        // if the process were still alive.
        FAIL() << "exit returned";
    } catch (const platform::ProcessExited& exited) {
        EXPECT_EQ(exited.status, -1);
    }
    EXPECT_TRUE(controls.exited);
    EXPECT_EQ(controls.exitStatus, -1);
}

TEST(RecordingControlsTest, UnknownWindowIsAnError) {
    RecordingControls controls;
    // A null handle and a pointer that is no window of this double are both refused with an
    // exception, so a control that was never attached shows up as a failing test.
    EXPECT_THROW(controls.setWindowText(nullptr, "x"), std::invalid_argument);
    int notAWindow = 0;
    EXPECT_THROW(controls.appendLine(&notAWindow, "x"), std::invalid_argument);
}

// What the callback received in one event. Text and value are filled depending on the code, and
// null tells an event without data apart from one whose value is 0.
struct Seen {
    int32_t code;
    std::string text;
    int32_t value;
    bool null;
};
// Global because the callback is a plain function with no context argument. A test has to clear it
// before it starts.
std::vector<Seen> g_seen;

int32_t PATCH_STDCALL recordEvent(int32_t code, void* data) {
    Seen seen{code, {}, 0, data == nullptr};
    // Code 7 carries a zero-terminated text and the other codes here a 32-bit number. The pointer
    // is read only if it is not null.
    if (code == 7 && data) {
        seen.text = static_cast<const char*>(data);
    } else if (data) {
        seen.value = *static_cast<const int32_t*>(data);
    }
    g_seen.push_back(seen);
    // A different answer for each code, so that the recorded results can be matched to their
    // events.
    return code + 100;
}

TEST(RecordingEngineTest, PlaysTheScriptedRunThroughTheCallbackAndReturnsItsResult) {
    g_seen.clear();
    RecordingEngine engine;
    engine.addRun({EngineEvent::value(PATCH_MSG_FILE_COUNT, 3),
                   EngineEvent::text(PATCH_MSG_FILE_START, "a.dat"),
                   EngineEvent::null(PATCH_MSG_PATCH_FILE_STATUS)},
                  PATCH_RESULT_WRONG_VERSION);
    engine.addRun({}, PATCH_RESULT_OK);
    std::vector<std::size_t> hookAfter;
    engine.afterEvent = [&](std::size_t index) {
        hookAfter.push_back(index);
        // The hook is called after the callback has returned: at index 0 one event has already
        // been seen.
        EXPECT_EQ(g_seen.size(), index + 1);
    };

    EXPECT_EQ(engine.apply("C:\\Q qrl1_1.rtp", recordEvent, 1), PATCH_RESULT_WRONG_VERSION);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[0].value, 3);
    EXPECT_EQ(g_seen[1].text, "a.dat");
    EXPECT_TRUE(g_seen[2].null);
    EXPECT_EQ(hookAfter, (std::vector<std::size_t>{0, 1, 2}));
    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].commandLine, "C:\\Q qrl1_1.rtp");
    EXPECT_EQ(engine.calls[0].callback, &recordEvent);
    EXPECT_EQ(engine.calls[0].flags, 1);
    // Each is the code plus 100, so the three events had the codes 6, 7 and 14.
    EXPECT_EQ(engine.calls[0].callbackResults, (std::vector<int32_t>{106, 107, 114}));

    // A run without events goes straight to its result and uses up the last script.
    EXPECT_EQ(engine.apply("x y", recordEvent, 1), PATCH_RESULT_OK);
    EXPECT_EQ(engine.pendingRuns(), 0u);
    EXPECT_THROW(engine.apply("x y", recordEvent, 1), std::logic_error);
    // The call that threw is recorded too, so a test can still see a call it did not script.
    EXPECT_EQ(engine.calls.size(), 3u);
}

} // namespace
