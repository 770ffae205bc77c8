// The About box, opened from the main dialog's system menu and on its own.
#include "ui/AboutDlg.h"
#include "DialogFixture.h"
#include "patching/Texts.h"
#include "platform/App.h"
#include "platform/WindowsValues.h"
#include "ui/PatchDlg.h"
#include <string>

namespace {

// Opens the About box on the dialog doubles and checks its contents, its place over its owner, the
// ways it closes and the length limit on its version text. Each test stores a handler in
// `dialogs.whileOpen` under a template id before calling `DoModal`. The handler runs while that
// dialog is open, makes its checks and closes the dialog, which lets `DoModal` return the result.
class AboutDlgTest : public DialogFixture {};

TEST_F(AboutDlgTest, ShowsTheProgramsCaptionVersionAndIconOverTheDisabledMainDialog) {
    // The main window makes the main dialog the About box's owner, as the application does.
    CWinApp app("ZtrPatch");
    CPatchDlg mainDialog;
    app.m_pMainWnd = &mainDialog;
    int openings = 0;
    dialogs.whileOpen[IDD_ABOUTBOX] = [&](platform::OpenDialog& about) {
        ++openings;
        EXPECT_EQ(text(about.handle()), szAboutCaption);
        EXPECT_EQ(text(about.item(IDC_VERSION_TEXT)), szAboutVersion);
        EXPECT_EQ(dialogs.staticIconOf(about.item(IDC_ABOUT_ICON)), dialogs.iconOf(IDI_PATCH));

        EXPECT_EQ(about.owner(), mainDialog.GetSafeHwnd());
        EXPECT_FALSE(window(mainDialog.GetSafeHwnd()).enabled);
        const platform::Rect main = dialogs.windowRect(mainDialog.GetSafeHwnd());
        const platform::Rect box = dialogs.windowRect(about.handle());
        // The box is centred on its owner. It is 326 pixels wide against 318, so it starts 4
        // pixels to the left; it is 163 high against 203, so it starts 20 below the top.
        EXPECT_EQ(box.left, main.left + (318 - 326) / 2);
        EXPECT_EQ(box.top, main.top + (203 - 163) / 2);
        about.click(IDOK);
    };
    dialogs.whileOpen[IDD_PATCH_DIALOG] = [&](platform::OpenDialog& main) {
        main.sysCommand(IDM_ABOUTBOX);
        // The second command shows that closing the first box left the main dialog able to open
        // another.
        main.sysCommand(IDM_ABOUTBOX);
        EXPECT_TRUE(window(main.handle()).enabled);
        main.pressEscape();
    };
    mainDialog.DoModal();
    // The checks above sit in a handler, and would pass unnoticed if it never ran; the count
    // proves that it ran twice.
    EXPECT_EQ(openings, 2);
}

TEST_F(AboutDlgTest, ClosesWithOkEscapeAndTheCloseCommand) {
    struct Case {
        const char* how;
        std::function<void(platform::OpenDialog&)> close;
        int result;
    };
    const Case cases[] = {
        {"OK", [](platform::OpenDialog& about) { about.click(IDOK); }, IDOK},
        {"Enter", [](platform::OpenDialog& about) { about.pressEnter(); }, IDOK},
        {"Escape", [](platform::OpenDialog& about) { about.pressEscape(); }, IDCANCEL},
        {"close", [](platform::OpenDialog& about) { about.sysCommand(SC_CLOSE); }, IDCANCEL},
    };
    for (const Case& c : cases) {
        dialogs.whileOpen[IDD_ABOUTBOX] = c.close;
        CAboutDlg about;
        about.m_strVersion = szAboutVersion;
        EXPECT_EQ(about.DoModal(), c.result) << c.how;
        // The text must survive both exits, the one that accepts the box and the one that cancels
        // it.
        EXPECT_EQ(std::string(about.m_strVersion), szAboutVersion) << c.how;
    }
    EXPECT_TRUE(controls.messageBoxes.empty());
}

TEST_F(AboutDlgTest, LimitsTheVersionTextToFiftyCharacters) {
    const std::string fifty(50, 'v');
    const std::string fiftyOne(51, 'v');
    CAboutDlg about;

    about.m_strVersion = fifty.c_str();
    dialogs.whileOpen[IDD_ABOUTBOX] = [&](platform::OpenDialog& box) {
        bool limited = false;
        // EM_LIMITTEXT restricts what a user types, not text the program sets. That is why the 51
        // characters further down are shown whole and refused only at OK.
        for (const platform::SentMessage& sent : dialogs.sentMessages) {
            limited |= sent.window == box.item(IDC_VERSION_TEXT) && sent.message == EM_LIMITTEXT &&
                       sent.wParam == 50;
        }
        EXPECT_TRUE(limited);
        box.click(IDOK);
    };
    EXPECT_EQ(about.DoModal(), IDOK);
    EXPECT_TRUE(controls.messageBoxes.empty());

    about.m_strVersion = fiftyOne.c_str();
    dialogs.whileOpen[IDD_ABOUTBOX] = [&](platform::OpenDialog& box) {
        EXPECT_EQ(text(box.item(IDC_VERSION_TEXT)), fiftyOne); // shown whole
        box.click(IDOK);
        // A refused OK leaves the box open, so the handler needs Escape to end it and `DoModal`
        // returns IDCANCEL.
        EXPECT_FALSE(box.ended());
        ASSERT_EQ(controls.messageBoxes.size(), 1u);
        const platform::MessageBoxRecord& shown = controls.messageBoxes[0];
        EXPECT_EQ(shown.text, "Please enter no more than 50 characters.");
        EXPECT_EQ(shown.caption, "ZtrPatch");
        EXPECT_EQ(shown.type, static_cast<unsigned>(MB_ICONEXCLAMATION));
        EXPECT_EQ(shown.owner, box.handle());
        box.pressEscape();
    };
    EXPECT_EQ(about.DoModal(), IDCANCEL);
}

TEST_F(AboutDlgTest, MissingIconLeavesTheIconControlEmpty) {
    // The icon has to be missing before the box opens; the box must still show its caption and
    // close with OK.
    dialogs.missingIcons.insert(IDI_PATCH);
    dialogs.whileOpen[IDD_ABOUTBOX] = [&](platform::OpenDialog& about) {
        EXPECT_EQ(dialogs.staticIconOf(about.item(IDC_ABOUT_ICON)), nullptr);
        EXPECT_EQ(text(about.handle()), szAboutCaption);
        about.click(IDOK);
    };
    CAboutDlg().DoModal();
}

} // namespace
