/*
 * Finds, reads and operates the windows of another process through window enumeration and standard
 * messages. Handles come from searches filtered by process, visibility and class, and most
 * readings then pass through SendWithTimeout, so a hung program cannot block a test for good. Text
 * travels as UTF-16 and is converted to the ANSI code page here. Clicks and system commands are
 * only posted, so callers have to wait for their effect. Screen areas and icons are drawn through
 * one helper, which makes their pixels directly comparable.
 */
#include "tests/wine/RemoteWindows.h"

#include <commctrl.h>

#include <cstdio>

namespace wine_tests {

namespace {

constexpr DWORD kPollIntervalMs = 50;
constexpr UINT kMessageTimeoutMs = 5000;
// The class name Windows gives to standard dialogs, message boxes included.
constexpr char kDialogClass[] = "#32770";
constexpr int kMessageBoxTextId = 0xFFFF;

// Sends a message to another process's window, giving up on a hung one.
LRESULT SendWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                        LRESULT failed = 0) {
    // The reply arrives here, separate from the call's own success. A caller can thus pass a
    // `failed` value, such as LB_ERR, that differs from a real reply of 0.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                             &result))
        return failed;
    return static_cast<LRESULT>(result);
}

// Converts in two calls, the first only measuring. The explicit length leaves the terminating null
// out of the count, and an empty string returns early because the conversion rejects a length of
// 0.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty())
        return {};
    int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                     0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                        nullptr, nullptr);
    return text;
}

std::wstring Widen(const std::string& text) {
    if (text.empty())
        return {};
    int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string ClassName(HWND window) {
    char name[64] = {};
    // A failed call leaves the zeroed buffer, hence an empty name; names over 63 characters are
    // cut.
    GetClassNameA(window, name, sizeof name);
    return name;
}

// Carries the filter and the results through the callback's LPARAM. The top-level search uses only
// `processId` and the child search only `className`; the other field is a filler.
struct WindowSearch {
    DWORD processId;
    const char* className;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectProcessWindow(HWND window, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && IsWindowVisible(window))
        search->found.push_back(window);
    // FALSE would end the enumeration at this window.
    return TRUE;
}

BOOL CALLBACK CollectChildOfClass(HWND child, LPARAM context) {
    auto* search = reinterpret_cast<WindowSearch*>(context);
    // Window class names ignore case, so "Button" also has to match "BUTTON".
    if (IsWindowVisible(child) && lstrcmpiA(ClassName(child).c_str(), search->className) == 0)
        search->found.push_back(child);
    return TRUE;
}

std::vector<HWND> VisibleTopLevelWindows(DWORD processId) {
    WindowSearch search{processId, nullptr, {}};
    EnumWindows(CollectProcessWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> VisibleChildren(HWND parent, const char* className) {
    WindowSearch search{0, className, {}};
    // Descends into nested children too, not just the direct ones.
    EnumChildWindows(parent, CollectChildOfClass, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0,
// and once more after the last sleep.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition())
            return true;
        // Unsigned subtraction survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10
        // gives 0x20, or 32 ms.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(kPollIntervalMs);
    }
}

// WM_NULL does nothing by itself, but it is answered only when the window's thread gets round to
// handling messages. A reply therefore shows that the thread is responsive again.
bool WaitIdle(HWND window) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                               &ignored) != 0;
}

bool WaitGone(HWND window) {
    // A window that is merely hidden counts as gone.
    return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); });
}

// Returns the first match, or null if there is none at the moment. It does not wait, so poll it
// with WaitUntil for a dialog that is still to open.
HWND FindDialog(DWORD processId, const std::string& caption) {
    for (HWND window : VisibleTopLevelWindows(processId))
        if (ClassName(window) == kDialogClass && WindowText(window) == caption)
            return window;
    return nullptr;
}

// Suits a message box opened over a known dialog: pass that dialog as `except`. With null, any
// visible dialog of the process will do.
HWND FindOtherDialog(DWORD processId, HWND except) {
    for (HWND window : VisibleTopLevelWindows(processId))
        if (window != except && ClassName(window) == kDialogClass)
            return window;
    return nullptr;
}

std::string DescribeWindows(DWORD processId) {
    std::string description = "visible windows of the program:";
    for (HWND window : VisibleTopLevelWindows(processId))
        description.append(" ")
            .append(ClassName(window))
            .append(" '")
            .append(WindowText(window))
            .append("'");
    return description;
}

// Sends the messages itself because GetWindowText cannot fetch the text of a control in another
// process. For "OK" the length is 2, the buffer 3 with the terminating null, and the copied count
// 2 trims it again. Without a reply the text is empty.
std::string WindowText(HWND window) {
    auto length = SendWithTimeout(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    auto copied =
        SendWithTimeout(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(copied));
    return Narrow(text);
}

std::string ItemText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

bool ItemEnabled(HWND dialog, int id) {
    HWND item = GetDlgItem(dialog, id);
    return item && IsWindowEnabled(item);
}

std::vector<std::string> ListLines(HWND list) {
    // The ANSI LB_GETTEXT across processes comes back as UTF-16 on Wine: read wide.
    std::vector<std::string> lines;
    // LB_ERR is negative, so a failed count skips the loop and gives an empty list.
    auto count = SendWithTimeout(list, LB_GETCOUNT, 0, 0, LB_ERR);
    for (LRESULT index = 0; index < count; ++index) {
        auto length = SendWithTimeout(list, LB_GETTEXTLEN, static_cast<WPARAM>(index), 0, LB_ERR);
        if (length == LB_ERR)
            break;
        std::wstring line(static_cast<size_t>(length) + 1, L'\0');
        auto copied = SendWithTimeout(list, LB_GETTEXT, static_cast<WPARAM>(index),
                                      reinterpret_cast<LPARAM>(line.data()), LB_ERR);
        // A line whose text cannot be read is kept as an empty one, so later lines keep their
        // index.
        line.resize(copied == LB_ERR ? 0 : static_cast<size_t>(copied));
        lines.push_back(Narrow(line));
    }
    return lines;
}

int ListSelection(HWND list) {
    // LB_ERR stands for no selection as well as for no answer.
    return static_cast<int>(SendWithTimeout(list, LB_GETCURSEL, 0, 0, LB_ERR));
}

int ProgressPosition(HWND bar) {
    // The fallback of -1 keeps a missing answer apart from a bar at 0.
    return static_cast<int>(SendWithTimeout(bar, PBM_GETPOS, 0, 0, -1));
}

// The icon still belongs to the control's program, so the caller must not destroy it.
HICON StaticIcon(HWND iconControl) {
    return reinterpret_cast<HICON>(SendWithTimeout(iconControl, STM_GETICON, 0, 0));
}

namespace {

// Runs `draw` on a memory device context of `size` x `size` and returns its pixels.
template <typename Draw> Pixels DrawnPixels(int size, Draw draw) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    // A negative height stores the rows from the top down, so pixel (x, y) is at y * size + x.
    // With size 32, (3, 2) is at index 67.
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    Pixels pixels;
    if (bitmap) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        draw(memory);
        // GDI may batch drawing calls, and they have to be finished before the bitmap's memory is
        // read directly.
        GdiFlush();
        const auto* first = static_cast<const DWORD*>(bits);
        // The pixels are copied out because the memory behind `bits` goes away with the bitmap.
        pixels.assign(first, first + size * size);
        // The top byte holds no colour and can differ between ways of drawing, so it is cleared
        // before pixels are compared.
        for (DWORD& pixel : pixels)
            pixel &= 0x00FFFFFF;
        // A bitmap cannot be deleted while it is selected into a device context.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return pixels;
}

} // namespace

// Copies from the screen, starting at the window's top left corner, so whatever covers the window
// is captured too. Bring it to the front and let it finish painting first.
Pixels ScreenPixels(HWND window, int size) {
    RECT area;
    GetWindowRect(window, &area);
    return DrawnPixels(size, [&](HDC memory) {
        HDC screen = GetDC(nullptr);
        BitBlt(memory, 0, 0, size, size, screen, area.left, area.top, SRCCOPY);
        ReleaseDC(nullptr, screen);
    });
}

Pixels IconPixels(HICON icon, int size, COLORREF background) {
    return DrawnPixels(size, [&](HDC memory) {
        HBRUSH brush = CreateSolidBrush(background);
        RECT all = {0, 0, size, size};
        // The background shows through the icon's transparent parts, so it has to match the colour
        // behind the icon on screen for a comparison with ScreenPixels.
        FillRect(memory, &all, brush);
        DeleteObject(brush);
        DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    });
}

MessageBoxView ReadMessageBox(HWND box) {
    MessageBoxView view;
    view.caption = WindowText(box);
    view.text = ItemText(box, kMessageBoxTextId);
    view.owner = GetWindow(box, GW_OWNER);
    for (HWND button : VisibleChildren(box, "Button"))
        view.buttons.push_back(WindowText(button));
    // The message text is a static control as well, so only one of icon style that really holds an
    // icon counts.
    for (HWND picture : VisibleChildren(box, "Static"))
        if ((GetWindowLongA(picture, GWL_STYLE) & SS_TYPEMASK) == SS_ICON && StaticIcon(picture))
            view.hasIcon = true;
    return view;
}

// Builds the notification a real button click sends: id in the low word, BN_CLICKED in the high
// word, control handle in lParam. It is posted because the handler may open a modal dialog, and a
// sent message would not return until that closed.
void PostClick(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void PostSysCommand(HWND window, WPARAM command) {
    PostMessageW(window, WM_SYSCOMMAND, command, 0);
}

// Replaces the whole content in one message, without simulating keystrokes.
bool TypeText(HWND edit, const std::string& text) {
    std::wstring wide = Widen(text);
    return SendWithTimeout(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) != 0;
}

// Prefers the child with the given id, falls back to the first visible one of the class, and
// returns null if there is none.
HWND FindChild(HWND parent, const char* className, int preferredId) {
    std::vector<HWND> children = VisibleChildren(parent, className);
    for (HWND child : children)
        if (GetDlgCtrlID(child) == preferredId)
            return child;
    return children.empty() ? nullptr : children.front();
}

// On success the caller owns the process and thread handles in `process` and has to close both.
bool StartProgramIn(const std::string& directory, PROCESS_INFORMATION& process) {
    std::string commandLine = "\"" + directory + "\\ZtrPatch.exe\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Clears the handles of an earlier start, so they cannot be mistaken for this one's.
    process = {};
    if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       directory.c_str(), &startup, &process))
        return true;
    std::fprintf(stderr, "cannot start %s (error %lu)\n", commandLine.c_str(), GetLastError());
    return false;
}

} // namespace wine_tests
