#pragma once
// The recording double of the control operations, for native tests.
//
// Windows are tokens handed out by createWindow; each keeps what the program
// did to it: its text and enabled state, a list box's lines and selection, a
// progress bar's range, step and position. Message boxes are recorded and
// answered by onMessageBox (IDOK when unset); pumps are counted with their
// limits; exit records the status and throws ProcessExited, which the test
// catches where the real process would have ended.
//
//     platform::RecordingControls controls;
//     platform::services().controls = &controls;
//     auto list = controls.createWindow(IDC_MESSAGE_LIST);
//     ... run the code under test ...
//     EXPECT_EQ(controls.window(list).lines.back(), "...");
//
// An operation on a handle that createWindow did not hand out (null included)
// throws std::invalid_argument, so a control the program forgot to attach
// fails the test instead of passing unnoticed.
#include "platform/ControlOps.h"
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// Thrown by RecordingControls::exit in place of ending the process.
struct ProcessExited {
    int status;
};

struct MessageBoxRecord {
    WindowHandle owner; // null for a box owned by no window
    std::string text;
    std::string caption;
    unsigned type;
};

class RecordingControls : public ControlOps {
public:
    struct Window {
        int controlId = 0;
        std::string text;
        bool enabled = true;
        // List box.
        std::vector<std::string> lines;
        int selection = -1; // -1: no line selected
        // Progress bar; the values a fresh common control starts with.
        int rangeLow = 0;
        int rangeHigh = 100;
        int step = 10;
        int position = 0;
        int positionUpdates = 0; // setProgressPos calls
        int textUpdates = 0;     // setWindowText calls
        bool redraw = true;      // WM_SETREDRAW's state
        int repaints = 0;        // repaint calls
    };

    RecordingControls() = default;
    RecordingControls(const RecordingControls&) = delete;
    RecordingControls& operator=(const RecordingControls&) = delete;

    // A new window for control `controlId` with initial text `text`.
    WindowHandle createWindow(int controlId, std::string text = {});
    // The state of a window handed out by createWindow.
    Window& window(WindowHandle handle);

    // Every box shown, in order; the record is added before onMessageBox runs.
    std::vector<MessageBoxRecord> messageBoxes;
    // Called while a box is "open"; its result is the button pressed. Unset: IDOK.
    std::function<int(const MessageBoxRecord&)> onMessageBox;

    // Limit of every pumpMessages call, in order.
    std::vector<int> pumpLimits;
    // Messages waiting in the queue: each pump dispatches up to its limit of them.
    int pendingMessages = 0;
    int dispatchedMessages = 0;
    // Called once per pumpMessages call, as if a pending message's handler ran.
    std::function<void(int limit)> onPump;

    // getLine calls, to check how much of the list the program reads.
    long getLineCalls = 0;

    // Set by exit, which then throws ProcessExited{status}.
    bool exited = false;
    int exitStatus = 0;

    void appendLine(WindowHandle list, const char* text) override;
    void addLine(WindowHandle list, const char* text) override;
    int getLineCount(WindowHandle list) override;
    void getLine(WindowHandle list, int index, char* buffer, std::size_t size) override;
    void selectLine(WindowHandle list, int index) override;
    void setProgressRange(WindowHandle bar, int low, int high) override;
    void setProgressStep(WindowHandle bar, int step) override;
    void setProgressPos(WindowHandle bar, int position) override;
    void setWindowText(WindowHandle window, const char* text) override;
    void enableWindow(WindowHandle window, bool enable) override;
    void setRedraw(WindowHandle window, bool redraw) override;
    void repaint(WindowHandle window) override;
    int messageBox(WindowHandle owner, const char* text, const char* caption,
                   unsigned type) override;
    void pumpMessages(int limit) override;
    [[noreturn]] void exit(int status) override;

private:
    std::vector<std::unique_ptr<Window>> m_windows;
};

} // namespace platform
