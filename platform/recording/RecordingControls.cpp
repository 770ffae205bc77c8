/*
 * Stands in for real controls by keeping a record per window in memory and applying the program's
 * calls to it. Operations on a control find their record through window(), which throws for an
 * unknown handle, so a bad handle stops the call before any record changes. Message boxes, pumps
 * and exit work on the double's own logs and counters instead, and the first two can call back
 * into the test through hooks.
 */
#include "platform/recording/RecordingControls.h"
#include "platform/WindowsValues.h"
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {

WindowHandle RecordingControls::createWindow(int controlId, std::string text) {
    auto created = std::make_unique<Window>();
    created->controlId = controlId;
    created->text = std::move(text);
    m_windows.push_back(std::move(created));
    // The handle is the record's own address. Each record is allocated separately, so handles and
    // references stay valid when m_windows grows.
    return m_windows.back().get();
}

RecordingControls::Window& RecordingControls::window(WindowHandle handle) {
    // The last windows made are the ones most used; a test has only a few.
    for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
        // Only addresses are compared, so a null or foreign handle is never dereferenced on its
        // way to the throw.
        if (it->get() == handle) {
            return **it;
        }
    }
    throw std::invalid_argument("RecordingControls: not a window of this double");
}

void RecordingControls::appendLine(WindowHandle list, const char* text) {
    // Null becomes an empty line, because building a std::string from a null pointer is undefined.
    window(list).lines.emplace_back(text ? text : "");
}

void RecordingControls::addLine(WindowHandle list, const char* text) {
    appendLine(list, text);
}

int RecordingControls::getLineCount(WindowHandle list) {
    return static_cast<int>(window(list).lines.size());
}

void RecordingControls::getLine(WindowHandle list, int index, char* buffer, std::size_t size) {
    ++getLineCalls;
    // Without room even for the terminator the buffer stays untouched; the call has still been
    // counted.
    if (size == 0) {
        return;
    }
    const std::vector<std::string>& lines = window(list).lines;
    if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) {
        buffer[0] = '\0';
        return;
    }
    const std::string& line = lines[static_cast<std::size_t>(index)];
    // One byte is kept for the NUL: a line of 10 characters read with size 4 yields 3 characters
    // and the NUL.
    const std::size_t copied = std::min(line.size(), size - 1);
    std::memcpy(buffer, line.data(), copied);
    buffer[copied] = '\0';
}

void RecordingControls::selectLine(WindowHandle list, int index) {
    Window& target = window(list);
    // Like LB_SETCURSEL: an index without a line clears the selection.
    const bool exists = index >= 0 && static_cast<std::size_t>(index) < target.lines.size();
    target.selection = exists ? index : -1;
}

void RecordingControls::setProgressRange(WindowHandle bar, int low, int high) {
    Window& target = window(bar);
    target.rangeLow = low;
    target.rangeHigh = high;
}

void RecordingControls::setProgressStep(WindowHandle bar, int step) {
    window(bar).step = step;
}

void RecordingControls::setProgressPos(WindowHandle bar, int position) {
    // Kept as passed, not clamped: tests see what the program asked for.
    Window& target = window(bar);
    target.position = position;
    ++target.positionUpdates;
}

void RecordingControls::setWindowText(WindowHandle handle, const char* text) {
    Window& target = window(handle);
    target.text = text ? text : "";
    ++target.textUpdates;
}

void RecordingControls::enableWindow(WindowHandle handle, bool enable) {
    window(handle).enabled = enable;
}

void RecordingControls::setRedraw(WindowHandle handle, bool redraw) {
    window(handle).redraw = redraw;
}

void RecordingControls::repaint(WindowHandle handle) {
    ++window(handle).repaints;
}

int RecordingControls::messageBox(WindowHandle owner, const char* text, const char* caption,
                                  unsigned type) {
    if (owner) {
        window(owner); // an owner must be a real window
    }
    messageBoxes.push_back({owner, text ? text : "", caption ? caption : "", type});
    // A copy: the hook may show a nested box, which may move the vector.
    const MessageBoxRecord shown = messageBoxes.back();
    return onMessageBox ? onMessageBox(shown) : IDOK;
}

void RecordingControls::pumpMessages(int limit) {
    pumpLimits.push_back(limit);
    // A negative limit counts as 0, which also keeps clamp's upper bound from falling below its
    // lower one. With 5 pending and a limit of 3, 3 are dispatched and 2 remain.
    const int dispatched = std::clamp(pendingMessages, 0, std::max(limit, 0));
    pendingMessages -= dispatched;
    dispatchedMessages += dispatched;
    // The counters are settled first, so messages the hook adds wait for a later pump, and the
    // hook may itself pump.
    if (onPump) {
        onPump(limit);
    }
}

void RecordingControls::exit(int status) {
    // Recorded before the throw, so the test can read both fields after catching it.
    exited = true;
    exitStatus = status;
    throw ProcessExited{status};
}

} // namespace platform
