// The main dialog through the dialog manager double: its start state, its
// system menu, minimised painting and the ways it closes.
#include "ui/PatchDlg.h"
#include "DialogFixture.h"
#include "patching/Texts.h"
#include "platform/WindowsValues.h"
#include <string>
#include <vector>

namespace {

constexpr char kFirstLine[] = "Press 'Apply Patch' to start patch.";

// Scripts what happens while a dialog is open: DoModal runs the hook stored for the template, so a
// test's checks on the open window sit in the lambda and those on the result come after it.
class PatchDlgTest : public DialogFixture {
protected:
    // Runs the main dialog with `whileOpen`, then closes it with Escape if
    // still open; returns DoModal's result.
    int runMainDialog(std::function<void(platform::OpenDialog&)> whileOpen) {
        // The hook is captured by value because the stored lambda outlives this call. Escape is
        // pressed only if the test has not ended the dialog itself, so DoModal can return either
        // way.
        dialogs.whileOpen[IDD_PATCH_DIALOG] = [whileOpen](platform::OpenDialog& main) {
            whileOpen(main);
            if (!main.ended()) {
                main.pressEscape();
            }
        };
        return CPatchDlg().DoModal();
    }

    // The About box's openings so far.
    int aboutOpenings() const {
        int count = 0;
        for (const auto& opening : dialogs.openings) {
            // The comparison counts as 1 or 0, so only the About box's openings are added up.
            count += opening.templateId == IDD_ABOUTBOX;
        }
        return count;
    }

    // The answer has to be in place before the About box opens, and it serves each later opening
    // in the same test.
    void closeAboutWithOk() {
        dialogs.whileOpen[IDD_ABOUTBOX] = [](platform::OpenDialog& about) { about.click(IDOK); };
    }
};

TEST_F(PatchDlgTest, StartsWithCaptionIconsOneLineAndPublishedControls) {
    // Uses a dialog of its own instead of runMainDialog, because the checks compare the published
    // pointers and attached handles with this object's members.
    CPatchDlg dialog;
    dialogs.whileOpen[IDD_PATCH_DIALOG] = [&](platform::OpenDialog& main) {
        EXPECT_EQ(text(main.handle()), "Quorlind Patch 1.1");
        EXPECT_EQ(window(main.item(IDC_MESSAGE_LIST)).lines, std::vector<std::string>{kFirstLine});
        EXPECT_EQ(text(main.item(IDC_STATUS_LINE)), kTemplateStatusText);

        const auto& bar = window(main.item(IDC_PROGRESS));
        EXPECT_EQ(bar.rangeLow, 0);
        EXPECT_EQ(bar.rangeHigh, 100);
        EXPECT_EQ(bar.step, 1);

        EXPECT_EQ(g_pMessageList, &dialog.m_messageList);
        EXPECT_EQ(g_pProgressBar, &dialog.m_progressBar);
        EXPECT_EQ(g_pStatusLine, &dialog.m_statusLine);
        EXPECT_EQ(dialog.m_messageList.GetSafeHwnd(), main.item(IDC_MESSAGE_LIST));
        EXPECT_EQ(dialog.m_cancelButton.GetSafeHwnd(), main.item(IDCANCEL));
        EXPECT_EQ(dialog.m_applyButton.GetSafeHwnd(), main.item(IDC_APPLY_PATCH));

        const platform::IconHandle icon = dialogs.iconOf(IDI_PATCH);
        EXPECT_EQ(dialog.m_hIcon, icon);
        EXPECT_EQ(dialogs.bigIconOf(main.handle()), icon);
        EXPECT_EQ(dialogs.smallIconOf(main.handle()), icon);
        EXPECT_EQ(main.send(WM_QUERYDRAGICON), reinterpret_cast<intptr_t>(icon));

        const auto& menu = dialogs.systemMenuOf(main.handle());
        ASSERT_EQ(menu.size(), 2u);
        EXPECT_EQ(menu[0].flags, static_cast<unsigned>(MF_SEPARATOR));
        EXPECT_EQ(menu[1].flags, static_cast<unsigned>(MF_STRING));
        EXPECT_EQ(menu[1].id, 0x10u);
        EXPECT_EQ(menu[1].text, "&About ZtrPatch...");

        // No owner: centred in the work area.
        EXPECT_EQ(main.owner(), nullptr);
        const platform::Rect placed = dialogs.windowRect(main.handle());
        // The work area is 1024 by 740 and the window 318 by 203. Each half is rounded down by
        // itself, so the left edge is 512 - 159 = 353 and the top is 370 - 101 = 269.
        EXPECT_EQ(placed.left, 1024 / 2 - 318 / 2);
        EXPECT_EQ(placed.top, 740 / 2 - 203 / 2);
        main.click(IDCANCEL);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(PatchDlgTest, AddsNoAboutEntryWithoutItsText) {
    // An empty text and a missing one must have the same effect: neither the separator nor the
    // entry is added, while the rest of the start-up goes on.
    for (const char* missing : {"", static_cast<const char*>(nullptr)}) {
        resources.overrideString(patching::IDS_ABOUT_MENU, missing);
        runMainDialog([&](platform::OpenDialog& main) {
            EXPECT_TRUE(dialogs.systemMenuOf(main.handle()).empty());
            EXPECT_EQ(text(main.handle()), "Quorlind Patch 1.1");
        });
    }
}

TEST_F(PatchDlgTest, SystemCommandsOfTheAboutEntryOpenTheAboutBox) {
    closeAboutWithOk();
    // The low four bits of a system command do not count, so everything from 0x10 to 0x1F means
    // the About entry. The values tried are the first, the second and the last of that range.
    for (const unsigned command : {0x10u, 0x11u, 0x1Fu}) {
        const int before = aboutOpenings();
        runMainDialog([&](platform::OpenDialog& main) { main.sysCommand(command); });
        EXPECT_EQ(aboutOpenings(), before + 1) << std::hex << command;
    }
    // Commands taken by the About entry must not go on to the default handling as well.
    EXPECT_TRUE(dialogs.defaultSysCommands.empty());
}

TEST_F(PatchDlgTest, OtherSystemCommandsGetTheDefaultHandling) {
    closeAboutWithOk();
    runMainDialog([&](platform::OpenDialog& main) {
        // 0x20 is the first value past the About entry's range.
        main.sysCommand(0x20);
        EXPECT_FALSE(main.ended());
    });
    // Close: the default handling gives the Cancel command, which ends the dialog.
    EXPECT_EQ(runMainDialog([&](platform::OpenDialog& main) { main.sysCommand(SC_CLOSE); }),
              IDCANCEL);
    EXPECT_EQ(aboutOpenings(), 0);
    EXPECT_EQ(dialogs.defaultSysCommands, (std::vector<unsigned>{0x20, SC_CLOSE}));
}

TEST_F(PatchDlgTest, MinimisedPaintDrawsTheIconInTheMiddle) {
    struct Case {
        int width;
        int expectedX;
    };
    // The expected values fit (width - 32 + 1) / 2 in whole numbers: 36 gives 5 / 2 = 2 and 33
    // gives 2 / 2 = 1. A width of 30 is smaller than the icon and gives -1 / 2, which is cut to 0.
    const Case cases[] = {{36, 2}, {33, 1}, {30, 0}};
    for (const Case& c : cases) {
        const platform::Point origin = MinimisedIconOrigin({0, 0, c.width, c.width}, 32, 32);
        EXPECT_EQ(origin, (platform::Point{c.expectedX, c.expectedX})) << c.width;
    }

    runMainDialog([&](platform::OpenDialog& main) {
        // While the window is not minimised, painting goes to the default handling and no icon is
        // drawn.
        main.send(WM_PAINT);
        EXPECT_EQ(dialogs.defaultPaints, 1);
        EXPECT_TRUE(dialogs.drawnIcons.empty());

        dialogs.setIconic(main.handle(), true);
        // This client area is 36 wide and 33 high, which gives x = 2 and y = 1. Its left and top
        // edges of 10 and 20 are not added to the position.
        dialogs.setClientRect(main.handle(), {10, 20, 46, 53});
        // Emptied so that entry 0 below is the first message sent by the minimised paint.
        dialogs.sentMessages.clear();
        main.send(WM_PAINT);
        ASSERT_EQ(dialogs.drawnIcons.size(), 1u);
        const platform::DrawnIcon& drawn = dialogs.drawnIcons[0];
        EXPECT_EQ(drawn.x, 2);
        EXPECT_EQ(drawn.y, 1);
        EXPECT_EQ(drawn.icon, dialogs.iconOf(IDI_PATCH));
        ASSERT_FALSE(dialogs.sentMessages.empty());
        const platform::SentMessage& erase = dialogs.sentMessages[0];
        EXPECT_EQ(erase.window, main.handle());
        EXPECT_EQ(erase.message, static_cast<unsigned>(WM_ICONERASEBKGND));
        // The background is erased on the same device context that the icon is then drawn on.
        EXPECT_EQ(reinterpret_cast<platform::DeviceContext>(erase.wParam), drawn.dc);
        // Still 1 from the first paint: the minimised one does not reach the default handling.
        EXPECT_EQ(dialogs.defaultPaints, 1);
    });
}

TEST_F(PatchDlgTest, RefusesTheCancelCommandWhileCancelIsDisabled) {
    CPatchDlg dialog;
    dialogs.whileOpen[IDD_PATCH_DIALOG] = [&](platform::OpenDialog& main) {
        // The Cancel button's state decides whether the dialog may close. Escape and the Close
        // command both arrive as the Cancel command, so both are refused, with one beep each.
        dialog.m_cancelButton.EnableWindow(FALSE);
        main.pressEscape();
        main.sysCommand(SC_CLOSE);
        EXPECT_FALSE(main.ended());
        EXPECT_EQ(dialogs.beeps, 2);

        // The About entry still works meanwhile.
        closeAboutWithOk();
        main.sysCommand(IDM_ABOUTBOX);
        EXPECT_EQ(aboutOpenings(), 1);

        // Enabling the button again is enough for the next Escape to close the dialog.
        dialog.m_cancelButton.EnableWindow(TRUE);
        main.pressEscape();
        EXPECT_TRUE(main.ended());
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(PatchDlgTest, EnterEndsTheDialogWithOk) {
    EXPECT_EQ(runMainDialog([](platform::OpenDialog& main) { main.pressEnter(); }), IDOK);
}

TEST_F(PatchDlgTest, ApplyPatchClickReachesThePatchRun) {
    // The registry value is stored with its terminating zero as part of the data.
    system.setRegistryValue(szAppPathsKey, szPathValueName, std::string("C:\\Quorlind") + '\0');
    system.addPath("C:\\Quorlind");
    system.addPath("C:\\Quorlind\\quorlind.exe");
    // A failing result keeps the dialog open for the checks below; a successful run would end the
    // process.
    engine.addRun({}, PATCH_RESULT_WRONG_VERSION);
    runMainDialog([&](platform::OpenDialog& main) {
        main.click(IDC_APPLY_PATCH);
        ASSERT_EQ(engine.calls.size(), 1u);
        EXPECT_EQ(engine.calls[0].commandLine, "C:\\Quorlind qrl1_1.rtp");
        EXPECT_EQ(controls.messageBoxes.size(), 1u); // the failure box
        EXPECT_FALSE(main.ended());
    });
}

} // namespace
