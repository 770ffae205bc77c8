#pragma once
// The recording double of the dialog manager, for native tests.
//
// A test defines the templates it needs, then says what happens while each
// dialog is open: runModal creates the dialog's window and its controls as
// windows of the controls double, runs WM_INITDIALOG through the dialog's
// message handling, then calls the test's hook for that template. The hook
// drives the dialog as a user would and must end it:
//
//     platform::RecordingControls controls;
//     platform::RecordingDialogs dialogs(controls);
//     dialogs.defineTemplate(IDD_ABOUTBOX, {"About", 300, 160, {{IDOK, "OK"}}});
//     dialogs.whileOpen[IDD_ABOUTBOX] = [&](platform::OpenDialog& about) {
//         EXPECT_EQ(controls.window(about.handle()).text, "About ...");
//         about.click(IDOK);
//     };
//     CAboutDlg().DoModal();
//
// A dialog opened without a hook for its template, or left open by its hook,
// throws std::logic_error; a template not defined makes runModal return -1, as
// a dialog that cannot be created does. The default handling that the double
// gives unhandled messages is that of a dialog manager which, like Wine's,
// turns the close command into the Cancel command without looking at the
// Cancel button.
#include "platform/DialogOps.h"
#include "platform/recording/RecordingControls.h"
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct TemplateControl {
    int id;
    std::string text;
    unsigned iconId = 0; // an SS_ICON static's icon group
};

struct DialogTemplate {
    std::string caption;
    int width = 0; // pixels
    int height = 0;
    std::vector<TemplateControl> controls;
};

struct MenuItem {
    unsigned flags;
    uintptr_t id;
    std::string text;
};

struct SentMessage {
    WindowHandle window;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};

struct WinHelpCall {
    WindowHandle owner;
    std::string helpFile;
    unsigned command;
    uintptr_t data;
};

struct DrawnIcon {
    DeviceContext dc;
    int x;
    int y;
    IconHandle icon;
};

class RecordingDialogs;

// A dialog while it runs modally, as its hook sees it.
class OpenDialog {
public:
    unsigned templateId() const;
    CDialog& dialog() const { return m_dialog; }
    WindowHandle handle() const { return m_window; }
    WindowHandle owner() const { return m_owner; }
    // The control `id`; throws std::invalid_argument when the template has none.
    WindowHandle item(int id) const;
    bool ended() const { return m_ended; }

    // Hands the dialog a message as the dialog manager would, with the default
    // handling where the dialog leaves it; returns the message's result.
    intptr_t send(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // A click on button `id` (BN_CLICKED), whatever the button's state.
    void click(int id);
    // The Cancel command that Escape gives.
    void pressEscape();
    // Enter: the OK command.
    void pressEnter();
    void sysCommand(unsigned id);
    // F1 with no Shift, Ctrl or Alt.
    void pressHelpKey();

private:
    friend class RecordingDialogs;
    OpenDialog(RecordingDialogs& owner, CDialog& dialog, WindowHandle window, WindowHandle ownerWnd)
        : m_dialogs(owner), m_dialog(dialog), m_window(window), m_owner(ownerWnd) {}

    RecordingDialogs& m_dialogs;
    CDialog& m_dialog;
    WindowHandle m_window;
    WindowHandle m_owner;
    bool m_ended = false;
    int m_result = 0;
};

class RecordingDialogs : public DialogOps {
public:
    explicit RecordingDialogs(RecordingControls& controls) : m_controls(controls) {}
    RecordingDialogs(const RecordingDialogs&) = delete;
    RecordingDialogs& operator=(const RecordingDialogs&) = delete;

    void defineTemplate(unsigned id, DialogTemplate dialogTemplate);
    // What happens while a dialog of that template is open.
    std::map<unsigned, std::function<void(OpenDialog&)>> whileOpen;

    struct Opening {
        unsigned templateId;
        WindowHandle window;
        WindowHandle owner;
        int result;
    };
    // Every dialog run, recorded when it ends, in order of opening.
    std::vector<Opening> openings;
    // Every message the program sent with sendMessage, in order.
    std::vector<SentMessage> sentMessages;
    // System commands and paints left to the default handling.
    std::vector<unsigned> defaultSysCommands;
    int defaultPaints = 0;
    int beeps = 0;
    std::vector<DrawnIcon> drawnIcons;
    std::vector<WinHelpCall> helpCalls;
    bool winHelpStarts = true;

    // Screen and icons.
    Rect screenWorkArea{0, 0, 1024, 740};
    int iconSize = 32;
    // Icon groups that loadIcon does not find.
    std::set<unsigned> missingIcons;
    // The handle loadIcon gives for group `id`.
    IconHandle iconOf(unsigned id);

    // State of the dialog windows.
    std::vector<MenuItem>& systemMenuOf(WindowHandle dialog);
    IconHandle bigIconOf(WindowHandle dialog);
    IconHandle smallIconOf(WindowHandle dialog);
    // The icon a static control shows (its template's, or one set with STM_SETICON).
    IconHandle staticIconOf(WindowHandle control);
    void setIconic(WindowHandle dialog, bool iconic);
    void setClientRect(WindowHandle dialog, Rect rect);

    int runModal(CDialog& dialog, WindowHandle owner) override;
    void endDialog(WindowHandle dialog, int result) override;
    WindowHandle dialogItem(WindowHandle dialog, int id) override;
    intptr_t sendMessage(WindowHandle window, unsigned message, uintptr_t wParam,
                         intptr_t lParam) override;
    std::string windowText(WindowHandle window) override;
    bool isWindowEnabled(WindowHandle window) override;
    bool isIconic(WindowHandle window) override;
    bool isWindowVisible(WindowHandle window) override;
    Rect windowRect(WindowHandle window) override;
    Rect clientRect(WindowHandle window) override;
    Rect workArea() override { return screenWorkArea; }
    void moveWindow(WindowHandle window, int x, int y) override;
    int systemMetric(int index) override;
    void beep() override { ++beeps; }
    IconHandle loadIcon(unsigned id) override;
    MenuHandle systemMenu(WindowHandle window) override;
    bool appendMenu(MenuHandle menu, unsigned flags, uintptr_t id, const char* text) override;
    DeviceContext beginPaint(WindowHandle window) override;
    void endPaint(WindowHandle window, DeviceContext dc) override;
    void drawIcon(DeviceContext dc, int x, int y, IconHandle icon) override;
    bool winHelp(WindowHandle owner, const char* helpFile, unsigned command,
                 uintptr_t data) override;

private:
    friend class OpenDialog;

    struct DialogWindow {
        OpenDialog* open = nullptr; // null once the dialog has ended
        std::map<int, WindowHandle> items;
        Rect rect;
        Rect client;
        bool iconic = false;
        std::vector<MenuItem> systemMenu;
        IconHandle bigIcon = nullptr;
        IconHandle smallIcon = nullptr;
        int paintsOpen = 0;
    };

    DialogWindow& dialogWindow(WindowHandle window);
    // The default handling of a message the dialog did not take.
    intptr_t defaultHandling(WindowHandle window, unsigned message, uintptr_t wParam,
                             intptr_t lParam);
    intptr_t deliver(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam);

    RecordingControls& m_controls;
    std::map<unsigned, DialogTemplate> m_templates;
    std::map<WindowHandle, std::unique_ptr<DialogWindow>> m_dialogWindows;
    std::map<WindowHandle, IconHandle> m_staticIcons;
    std::map<unsigned, int> m_iconTokens; // the nodes' addresses are the icon handles
};

} // namespace platform
