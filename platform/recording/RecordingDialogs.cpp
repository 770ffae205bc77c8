/*
 * Runs dialogs in memory for tests, with the test's hook playing the user. runModal builds the
 * window state, points it at a local OpenDialog and dispatches messages to the dialog while that
 * pointer is set. Messages from the hook and from the program both pass through deliver, which
 * tries the dialog's own handling first and then defaultHandling. endDialog only marks the
 * OpenDialog as ended, and runModal reads that mark once the hook returns. Entries in
 * m_dialogWindows stay after a dialog closes, so a test can still inspect them.
 */
#include "platform/recording/RecordingDialogs.h"
#include "platform/App.h"
#include "platform/Dialog.h"
#include <stdexcept>
#include <string>

namespace platform {

namespace {

// Packs wParam as WM_COMMAND carries it: control id in the low 16 bits, notification code above.
// Id 2 with code 1 gives 0x10002. The mask keeps a negative id from spilling into the code: -1
// becomes 0xFFFF.
uintptr_t CommandParam(int id, unsigned code) {
    return static_cast<uintptr_t>(static_cast<unsigned>(id) & 0xFFFF) |
           (static_cast<uintptr_t>(code) << 16);
}

} // namespace

unsigned OpenDialog::templateId() const {
    return m_dialog.templateId();
}

WindowHandle OpenDialog::item(int id) const {
    const auto& items = m_dialogs.dialogWindow(m_window).items;
    const auto found = items.find(id);
    if (found == items.end()) {
        throw std::invalid_argument("RecordingDialogs: no control " + std::to_string(id));
    }
    return found->second;
}

intptr_t OpenDialog::send(unsigned message, uintptr_t wParam, intptr_t lParam) {
    return m_dialogs.deliver(m_window, message, wParam, lParam);
}

// An id the template lacks throws from item before any message goes out.
void OpenDialog::click(int id) {
    send(WM_COMMAND, CommandParam(id, BN_CLICKED), reinterpret_cast<intptr_t>(item(id)));
}

// Uses dialogItem rather than item, so a template without a Cancel button still gets the command,
// with a null control handle in lParam.
void OpenDialog::pressEscape() {
    send(WM_COMMAND, CommandParam(IDCANCEL, BN_CLICKED),
         reinterpret_cast<intptr_t>(m_dialogs.dialogItem(m_window, IDCANCEL)));
}

void OpenDialog::pressEnter() {
    send(WM_COMMAND, CommandParam(IDOK, BN_CLICKED),
         reinterpret_cast<intptr_t>(m_dialogs.dialogItem(m_window, IDOK)));
}

void OpenDialog::sysCommand(unsigned id) {
    send(WM_SYSCOMMAND, id, 0);
}

// Goes to the application object, not through the dialog's messages; without an application it
// does nothing.
void OpenDialog::pressHelpKey() {
    if (CWinApp* app = AfxGetApp()) {
        app->OnHelpKey();
    }
}

void RecordingDialogs::defineTemplate(unsigned id, DialogTemplate dialogTemplate) {
    m_templates[id] = std::move(dialogTemplate);
}

// The first request for an id inserts its node and later ones find the same node, so handles for
// one id compare equal.
IconHandle RecordingDialogs::iconOf(unsigned id) {
    return &m_iconTokens[id];
}

std::vector<MenuItem>& RecordingDialogs::systemMenuOf(WindowHandle dialog) {
    return dialogWindow(dialog).systemMenu;
}

IconHandle RecordingDialogs::bigIconOf(WindowHandle dialog) {
    return dialogWindow(dialog).bigIcon;
}

IconHandle RecordingDialogs::smallIconOf(WindowHandle dialog) {
    return dialogWindow(dialog).smallIcon;
}

// Null both for a control that never had an icon and for an unknown window; nothing is thrown.
IconHandle RecordingDialogs::staticIconOf(WindowHandle control) {
    const auto found = m_staticIcons.find(control);
    return found == m_staticIcons.end() ? nullptr : found->second;
}

void RecordingDialogs::setIconic(WindowHandle dialog, bool iconic) {
    dialogWindow(dialog).iconic = iconic;
}

void RecordingDialogs::setClientRect(WindowHandle dialog, Rect rect) {
    dialogWindow(dialog).client = rect;
}

RecordingDialogs::DialogWindow& RecordingDialogs::dialogWindow(WindowHandle window) {
    const auto found = m_dialogWindows.find(window);
    if (found == m_dialogWindows.end()) {
        throw std::invalid_argument("RecordingDialogs: not a dialog of this double");
    }
    return *found->second;
}

// Both lookups come before any window is created, so a refused run leaves no window and no opening
// behind. The template is checked first: with neither template nor hook the result is -1, not an
// exception.
int RecordingDialogs::runModal(CDialog& dialog, WindowHandle owner) {
    const unsigned id = dialog.templateId();
    const auto found = m_templates.find(id);
    if (found == m_templates.end()) {
        return -1;
    }
    const auto hookFound = whileOpen.find(id);
    if (hookFound == whileOpen.end()) {
        throw std::logic_error("RecordingDialogs: no hook for dialog " + std::to_string(id));
    }
    // A copy: the hook may replace the hooks.
    const std::function<void(OpenDialog&)> hook = hookFound->second;
    const DialogTemplate& dialogTemplate = found->second;

    const WindowHandle window = m_controls.createWindow(0, dialogTemplate.caption);
    // This reference is used until the run ends, while the hook may open further dialogs and add
    // to the map. The state is a heap object of its own, so it does not move.
    auto& state = *(m_dialogWindows[window] = std::make_unique<DialogWindow>());
    state.rect = {0, 0, dialogTemplate.width, dialogTemplate.height};
    state.client = state.rect;
    for (const TemplateControl& control : dialogTemplate.controls) {
        const WindowHandle item = m_controls.createWindow(control.id, control.text);
        // When a template repeats an id, only the later control can be found by it, though each
        // one gets a window.
        state.items[control.id] = item;
        if (control.iconId) {
            m_staticIcons[item] = iconOf(control.iconId);
        }
    }

    OpenDialog open(*this, dialog, window, owner);
    // Read before the owner is disabled below, so that an owner that was already disabled stays so
    // after the dialog closes.
    const bool ownerWasEnabled = owner && m_controls.window(owner).enabled;
    // Undone however the run is left, also when the process "exits" inside it.
    struct Closing {
        RecordingControls& controls;
        DialogWindow& state;
        WindowHandle owner;
        bool ownerWasEnabled;
        ~Closing() {
            // The pointer refers to a local of runModal and must be cleared before that local
            // dies. Being declared after open, closing is destroyed first. From then on deliver
            // gives this window's messages only the default handling.
            state.open = nullptr;
            if (ownerWasEnabled) {
                controls.window(owner).enabled = true;
            }
        }
    } closing{m_controls, state, owner, ownerWasEnabled};
    // Set before WM_INITDIALOG, so that messages sent to the dialog during its own initialisation
    // already reach its handlers.
    state.open = &open;
    if (owner) {
        m_controls.window(owner).enabled = false;
    }

    dialog.m_hWnd = window;
    intptr_t initResult = 0;
    DispatchDialogMessage(dialog, WM_INITDIALOG, 0, 0, initResult);
    // WM_INITDIALOG may already have ended the dialog. The hook is then skipped, but the opening
    // is still recorded with its result.
    if (!open.m_ended) {
        hook(open);
    }
    if (!open.m_ended) {
        throw std::logic_error("RecordingDialogs: dialog " + std::to_string(id) +
                               " left open by its hook");
    }
    // Reached only by a dialog that has ended. One opened inside another's hook ends first and so
    // is recorded before the outer one.
    openings.push_back({id, window, owner, open.m_result});
    return open.m_result;
}

// Sets the mark and returns; the hook carries on until it returns by itself. The first result
// wins: ending with 1 and then with 2 leaves 1. A dialog that is no longer open is left alone.
void RecordingDialogs::endDialog(WindowHandle dialog, int result) {
    DialogWindow& state = dialogWindow(dialog);
    if (state.open && !state.open->m_ended) {
        state.open->m_ended = true;
        state.open->m_result = result;
    }
}

WindowHandle RecordingDialogs::dialogItem(WindowHandle dialog, int id) {
    const auto& items = dialogWindow(dialog).items;
    const auto found = items.find(id);
    return found == items.end() ? nullptr : found->second;
}

// Recorded before delivery, so messages a handler sends in turn come after the one that caused
// them. What the hook sends through OpenDialog::send goes straight to deliver and is not listed.
intptr_t RecordingDialogs::sendMessage(WindowHandle window, unsigned message, uintptr_t wParam,
                                       intptr_t lParam) {
    sentMessages.push_back({window, message, wParam, lParam});
    return deliver(window, message, wParam, lParam);
}

intptr_t RecordingDialogs::deliver(WindowHandle window, unsigned message, uintptr_t wParam,
                                   intptr_t lParam) {
    if (m_dialogWindows.count(window)) {
        if (OpenDialog* open = dialogWindow(window).open) {
            intptr_t result = 0;
            if (DispatchDialogMessage(open->m_dialog, message, wParam, lParam, result)) {
                return result;
            }
        }
        return defaultHandling(window, message, wParam, lParam);
    }
    m_controls.window(window); // a control must be a real window
    if (message == STM_SETICON) {
        // A control without an icon gets a null entry here, so the first STM_SETICON returns 0 and
        // later ones return the icon they replace.
        IconHandle& shown = m_staticIcons[window];
        IconHandle previous = shown;
        shown = reinterpret_cast<IconHandle>(wParam);
        return reinterpret_cast<intptr_t>(previous);
    }
    return 0;
}

intptr_t RecordingDialogs::defaultHandling(WindowHandle window, unsigned message, uintptr_t wParam,
                                           intptr_t lParam) {
    DialogWindow& state = dialogWindow(window);
    switch (message) {
    case WM_SYSCOMMAND:
        defaultSysCommands.push_back(static_cast<unsigned>(wParam));
        // Windows uses the low four bits of a system command internally, so they are masked off:
        // 0xF063 still counts as SC_CLOSE, 0xF060. The list above keeps the unmasked value.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            // Goes back through deliver so that the dialog's own Cancel handler runs. If the
            // dialog leaves that command unhandled too, nothing ends it.
            deliver(window, WM_COMMAND, CommandParam(IDCANCEL, BN_CLICKED), 0);
        }
        return 0;
    case WM_PAINT:
        ++defaultPaints;
        return 0;
    case WM_SETICON: {
        // Any wParam other than ICON_BIG selects the small icon.
        IconHandle& slot = wParam == ICON_BIG ? state.bigIcon : state.smallIcon;
        IconHandle previous = slot;
        slot = reinterpret_cast<IconHandle>(lParam);
        return reinterpret_cast<intptr_t>(previous);
    }
    default:
        return 0;
    }
}

std::string RecordingDialogs::windowText(WindowHandle window) {
    return m_controls.window(window).text;
}

bool RecordingDialogs::isWindowEnabled(WindowHandle window) {
    return m_controls.window(window).enabled;
}

bool RecordingDialogs::isIconic(WindowHandle window) {
    return m_dialogWindows.count(window) ? dialogWindow(window).iconic : false;
}

// A dialog counts as visible only while it runs. For any other window the lookup's value is
// discarded and the answer is true.
bool RecordingDialogs::isWindowVisible(WindowHandle window) {
    return m_dialogWindows.count(window) ? dialogWindow(window).open != nullptr
                                         : (m_controls.window(window), true);
}

Rect RecordingDialogs::windowRect(WindowHandle window) {
    return dialogWindow(window).rect;
}

Rect RecordingDialogs::clientRect(WindowHandle window) {
    return dialogWindow(window).client;
}

// Keeps the size: a 300 by 160 window moved to 50, 20 ends at 350, 180. The client rectangle is
// not touched.
void RecordingDialogs::moveWindow(WindowHandle window, int x, int y) {
    Rect& rect = dialogWindow(window).rect;
    rect = {x, y, x + rect.width(), y + rect.height()};
}

int RecordingDialogs::systemMetric(int index) {
    return index == SM_CXICON || index == SM_CYICON ? iconSize : 0;
}

IconHandle RecordingDialogs::loadIcon(unsigned id) {
    return missingIcons.count(id) ? nullptr : iconOf(id);
}

MenuHandle RecordingDialogs::systemMenu(WindowHandle window) {
    return &dialogWindow(window).systemMenu;
}

// The handle is the address of a dialog's menu vector, so the owner is found by comparing
// addresses. Appending may move the items but not the vector itself, so the handle stays good. A
// null text is stored as empty.
bool RecordingDialogs::appendMenu(MenuHandle menu, unsigned flags, uintptr_t id, const char* text) {
    for (auto& [window, state] : m_dialogWindows) {
        if (&state->systemMenu == menu) {
            state->systemMenu.push_back({flags, id, text ? text : ""});
            return true;
        }
    }
    throw std::invalid_argument("RecordingDialogs: not a menu of this double");
}

// The state's address serves as the device context, which lets endPaint check that context and
// window belong together. Paints are counted, so two begins need two ends.
DeviceContext RecordingDialogs::beginPaint(WindowHandle window) {
    DialogWindow& state = dialogWindow(window);
    ++state.paintsOpen;
    return &state;
}

void RecordingDialogs::endPaint(WindowHandle window, DeviceContext dc) {
    DialogWindow& state = dialogWindow(window);
    if (dc != &state || state.paintsOpen == 0) {
        throw std::logic_error("RecordingDialogs: endPaint without its beginPaint");
    }
    --state.paintsOpen;
}

void RecordingDialogs::drawIcon(DeviceContext dc, int x, int y, IconHandle icon) {
    drawnIcons.push_back({dc, x, y, icon});
}

bool RecordingDialogs::winHelp(WindowHandle owner, const char* helpFile, unsigned command,
                               uintptr_t data) {
    helpCalls.push_back({owner, helpFile ? helpFile : "", command, data});
    return winHelpStarts;
}

} // namespace platform
