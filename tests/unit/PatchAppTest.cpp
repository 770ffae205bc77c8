// The application's start-up and shut-down, and the Help command, on the doubles.
#include "app/PatchApp.h"
#include "DialogFixture.h"
#include "platform/App.h"
#include "platform/WindowsValues.h"
#include <string>

namespace {

class PatchAppTest : public DialogFixture {};

// The checks on the open dialog run in the hook, inside RunApplication. The main window is set
// only for that time and is null again afterwards.
TEST_F(PatchAppTest, RunsTheMainDialogOnceAndEndsWithExitInstance) {
    CPatchApp app;
    resources.setApplicationName("Other");
    int mainOpenings = 0;
    dialogs.whileOpen[IDD_PATCH_DIALOG] = [&](platform::OpenDialog& main) {
        ++mainOpenings;
        EXPECT_EQ(AfxGetMainWnd(), &main.dialog());
        EXPECT_EQ(std::string(app.m_pszAppName), "Other");
        // The help path is the path given to RunApplication with its extension replaced.
        EXPECT_EQ(std::string(app.m_pszHelpFilePath), "C:\\Games\\Other.HLP");
        main.click(IDCANCEL);
    };
    EXPECT_EQ(platform::RunApplication("C:\\Games\\Other.exe"), 0);
    EXPECT_EQ(mainOpenings, 1);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);
}

TEST_F(PatchAppTest, EndsAsAfterANormalCloseWhenTheDialogCannotBeCreated) {
    CPatchApp app;
    // This double is given no dialog templates, so the main dialog cannot be created. InitInstance
    // returns false, as the test name says it does after a normal close, and the exit status is
    // still 0.
    platform::RecordingDialogs withoutTemplates(controls);
    platform::services().dialogs = &withoutTemplates;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(platform::RunApplication("C:\\ZtrPatch.exe"), 0);
    EXPECT_TRUE(withoutTemplates.openings.empty());
}

TEST_F(PatchAppTest, HelpKeyAsksForTheActiveDialogsContext) {
    CPatchApp app;
    // Scripted before the main dialog runs, because the About box opens and closes within the
    // sysCommand call below.
    dialogs.whileOpen[IDD_ABOUTBOX] = [](platform::OpenDialog& about) {
        about.pressHelpKey();
        about.click(IDOK);
    };
    dialogs.whileOpen[IDD_PATCH_DIALOG] = [&](platform::OpenDialog& main) {
        main.pressHelpKey();
        main.sysCommand(IDM_ABOUTBOX);
        ASSERT_EQ(dialogs.helpCalls.size(), 2u);
        for (const platform::WinHelpCall& call : dialogs.helpCalls) {
            // The main window owns both help calls, even the one made while the About box is
            // active.
            EXPECT_EQ(call.owner, main.handle());
            EXPECT_EQ(call.helpFile, "D:\\Kit\\ZtrPatch.HLP");
            EXPECT_EQ(call.command, static_cast<unsigned>(HELP_CONTEXT));
        }
        // The context is 0x20000 plus a number that depends on the active dialog: 102 for the main
        // dialog, then 100 for the About box.
        EXPECT_EQ(dialogs.helpCalls[0].data, 0x20000u + 102);
        EXPECT_EQ(dialogs.helpCalls[1].data, 0x20000u + 100);
        EXPECT_TRUE(controls.messageBoxes.empty());
        main.click(IDCANCEL);
    };
    platform::RunApplication("D:\\Kit\\ZtrPatch.EXE");
}

TEST_F(PatchAppTest, SaysSoWhenHelpCannotBeStarted) {
    CPatchApp app;
    resources.setApplicationName("Other");
    // Makes the double report that help did not start, which must lead to one warning box owned by
    // the main dialog.
    dialogs.winHelpStarts = false;
    dialogs.whileOpen[IDD_PATCH_DIALOG] = [&](platform::OpenDialog& main) {
        main.pressHelpKey();
        ASSERT_EQ(controls.messageBoxes.size(), 1u);
        const platform::MessageBoxRecord& shown = controls.messageBoxes[0];
        EXPECT_EQ(shown.text, "Failed to launch help.");
        EXPECT_EQ(shown.caption, "Other");
        EXPECT_EQ(shown.type, static_cast<unsigned>(MB_ICONEXCLAMATION));
        EXPECT_EQ(shown.owner, main.handle());
        main.click(IDCANCEL);
    };
    platform::RunApplication("C:\\Other.exe");
}

TEST(HelpFilePathTest, ReplacesTheFileNamesExtension) {
    EXPECT_EQ(platform::HelpFilePathFor("C:\\Games\\ZtrPatch.EXE"), "C:\\Games\\ZtrPatch.HLP");
    // The dot in the directory name is not taken for an extension. A file name without one gets
    // .HLP appended.
    EXPECT_EQ(platform::HelpFilePathFor("C:\\My.Dir\\ZtrPatch"), "C:\\My.Dir\\ZtrPatch.HLP");
}

TEST(CenteredPositionTest, KeepsTheWindowInsideTheWorkArea) {
    const platform::Rect area{0, 0, 1000, 700};
    const platform::Rect window{0, 0, 200, 100};
    struct Case {
        platform::Rect centreOn;
        platform::Point expected;
    };
    // The window is 200 by 100. In the first case the centre is (400, 350), and taking off half
    // the size gives (300, 300). The second would land at (-300, -200) and is moved to (0, 0). The
    // third would land at (900, 650) and is held at 1000 - 200 = 800 and 700 - 100 = 600, so that
    // its far edges still fit.
    const Case cases[] = {
        {{300, 300, 500, 400}, {300, 300}},  // inside: centred
        {{-400, -300, 0, 0}, {0, 0}},        // off the top left
        {{900, 650, 1100, 750}, {800, 600}}, // off the bottom right
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::CenteredPosition(window, c.centreOn, area), c.expected)
            << c.centreOn.left << "," << c.centreOn.top;
    }
}

} // namespace
