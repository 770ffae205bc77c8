/*
 * Drives the whole patch run behind the Apply button with a scripted engine and recorded windows.
 * A run finds the product directory, turns the buttons off, calls the engine with its command line
 * and callback, and shows the outcome in the list, the status line and a message box. Success ends
 * the process, which applyPatch reports as an exit status; failure returns to the dialog with the
 * buttons on again. Tests register the product or script the find dialog, and queue an engine run,
 * before they call applyPatch.
 */
#include "PatchDialogFixture.h"
#include <climits>

namespace {

using platform::EngineEvent;

const char kPressApply[] = "Press 'Apply Patch' to start patch.";
const char kBeginning[] = "Patch process beginning ...";
const char kSuccessful[] = "Patch process successful !!!";
const char kFailed[] = "*** Patch Failed ***";
const char kWrongVersionBox[] =
    "Trying to patch the wrong version of the file.\n*** Patch Failed ***\n\n"
    "Please make sure that all of the patch files were unzipped into the Quorlind executable "
    "directory.";

class PatchRunTest : public PatchDialogFixture {
protected:
    // The base class goes first, because it attaches the message list to a window and AddLine
    // needs that window.
    void SetUp() override {
        PatchDialogFixture::SetUp();
        dialog.m_messageList.AddLine(kPressApply); // the dialog's first line
    }

    // Records, for each box, whether both buttons were disabled while it was open.
    void watchButtonsDuringBoxes() {
        // Sampled from inside the box, since on failure the buttons are enabled again by the time
        // applyPatch returns.
        controls.onMessageBox = [this](const platform::MessageBoxRecord&) {
            buttonsDisabledDuringBox.push_back(buttonsDisabled());
            return IDOK;
        };
    }

    // One entry for each box, in the order they were shown.
    std::vector<bool> buttonsDisabledDuringBox;
};

TEST_F(PatchRunTest, SuccessShowsThreeLinesAndTheOwnedBoxThenExitsWithZero) {
    // The two forms differ so that the command line below shows which is used: the short one,
    // which contains no blanks.
    registerProduct("C:\\Program Files\\Quorlind", "C:\\PROGRA~1\\QUORLI~1");
    engine.addRun({}, PATCH_RESULT_OK);
    watchButtonsDuringBoxes();

    EXPECT_EQ(applyPatch(), 0);

    EXPECT_EQ(lines(), (std::vector<std::string>{kPressApply, kBeginning, kSuccessful}));
    EXPECT_EQ(window(dialog.m_statusLine).text, kSuccessful);
    ASSERT_EQ(controls.messageBoxes.size(), 1u);
    EXPECT_EQ(controls.messageBoxes[0].text, kSuccessful);
    EXPECT_EQ(controls.messageBoxes[0].caption, "ZtrPatch");
    EXPECT_EQ(controls.messageBoxes[0].type, 0u);
    EXPECT_EQ(controls.messageBoxes[0].owner, dialog.GetSafeHwnd());
    EXPECT_EQ(buttonsDisabledDuringBox, std::vector<bool>{true});
    EXPECT_TRUE(buttonsDisabled()); // the process ends without giving them back

    ASSERT_EQ(engine.calls.size(), 1u);
    EXPECT_EQ(engine.calls[0].commandLine, "C:\\PROGRA~1\\QUORLI~1 qrl1_1.rtp");
    EXPECT_EQ(engine.calls[0].callback, &CallBack);
    EXPECT_EQ(engine.calls[0].flags, 1);
    EXPECT_EQ(g_pfnCallBack, &CallBack);
}

TEST_F(PatchRunTest, EngineIsCalledWithTheButtonsOffAndTheStartedCountAtZero) {
    registerProduct("C:\\Quorlind", "C:\\QUORLIND");
    // A count left over from an earlier run, which must be back at zero before the engine starts.
    g_nFilesStarted = 7;
    // The run needs at least one event, because the hook that takes the samples is called after an
    // event.
    engine.addRun({EngineEvent::text(1, "engine starts")}, 36);
    // These starting values differ from the expected ones, so the test cannot pass if the hook is
    // never called.
    bool disabledDuringEngine = false;
    int32_t startedDuringEngine = -1;
    std::string statusDuringEngine;
    engine.afterEvent = [&](std::size_t) {
        disabledDuringEngine = buttonsDisabled();
        startedDuringEngine = g_nFilesStarted;
        statusDuringEngine = window(dialog.m_statusLine).text;
    };

    applyPatch();

    EXPECT_TRUE(disabledDuringEngine);
    EXPECT_EQ(startedDuringEngine, 0);
    EXPECT_EQ(statusDuringEngine, kBeginning);
}

TEST_F(PatchRunTest, CommandLineIsTheDirectoryOneBlankAndThePatchFile) {
    // The directory has 3 + 239 = 242 characters. With the blank and the ten characters of the
    // patch file's name the command line has 253, within the limit of 255 checked below.
    const std::string longest = "D:\\" + std::string(239, 'g'); // from the dialog
    struct Case {
        std::string registered;
        std::string chosenDir; // when the registry does not lead to the executable
        std::string commandLine;
    } const cases[] = {
        {"D:\\APPS\\TARGET", "", "D:\\APPS\\TARGET qrl1_1.rtp"},
        {"C:\\Quorlind\\", "", "C:\\Quorlind\\ qrl1_1.rtp"}, // trailing backslash stays
        {"C:\\My Games\\Quorlind", "", "C:\\My Games\\Quorlind qrl1_1.rtp"}, // not quoted
        {"", "E:", "E:\\ qrl1_1.rtp"}, // a drive's root keeps its backslash
        {"", longest, longest + " qrl1_1.rtp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commandLine);
        // A new system double for each case, so that no registry value or dialog answer carries
        // over from the one before.
        platform::RecordingSystem fresh;
        platform::services().system = &fresh;
        if (!c.registered.empty()) {
            fresh.setRegistryValue(szAppPathsKey, "Path", c.registered + '\0');
            // With no short form to be had, the directory must appear on the command line exactly
            // as registered.
            fresh.addPathWithoutShortForm(c.registered);
            fresh.addPath(c.registered + "\\quorlind.exe");
        } else {
            fresh.addDialogAnswer({c.chosenDir + "\\Quorlind.exe", "Quorlind.exe"});
        }
        // A failing result, so that the run returns to the dialog and does not end the process.
        engine.addRun({}, 36);

        applyPatch();

        // The engine double keeps the calls of the earlier cases too, so this case's call is the
        // last one.
        EXPECT_EQ(engine.calls.back().commandLine, c.commandLine);
        EXPECT_LE(engine.calls.back().commandLine.size(), 255u);
    }
}

TEST_F(PatchRunTest, NoAppPathsEntryShowsItsLineBeforeTheRunsFirstLine) {
    system.addDialogAnswer({"D:\\Quorlind\\Quorlind.exe", "Quorlind.exe"});
    engine.addRun({}, 36);

    applyPatch();

    ASSERT_GE(lines().size(), 3u);
    // Index 0 holds the line added in SetUp. This one is the system's text for error 2, with its
    // line break kept as it came.
    EXPECT_EQ(lines()[1], "File not found.\r\n");
    EXPECT_EQ(lines()[2], kBeginning);
    EXPECT_EQ(system.dialogs.size(), 1u);
    EXPECT_EQ(engine.calls[0].commandLine, "D:\\Quorlind qrl1_1.rtp");
}

TEST_F(PatchRunTest, CancelledFindDialogExitsWithZeroBeforeTheEngine) {
    // The first pick has the wrong file name and does not end the search, so a second answer is
    // needed, and that one cancels.
    system.addDialogAnswer({"D:\\Quorlind\\Setup.exe", "Setup.exe"});
    system.addDialogAnswer(platform::FileDialogAnswer::cancelled());

    EXPECT_EQ(applyPatch(), 0);

    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(g_pfnCallBack, &CallBack); // set before anything else
    // The search for the directory comes before the buttons are turned off, so leaving here finds
    // them enabled, unlike the exit after a success.
    EXPECT_TRUE(buttonsEnabled());
    EXPECT_EQ(lines().back(), "File not found.\r\n");
    EXPECT_EQ(controls.messageBoxes.back().caption, "Error");
}

TEST_F(PatchRunTest, WrongVersionShowsTheFailureBoxBeforeTheButtonsComeBack) {
    registerProduct("C:\\Quorlind", "C:\\QUORLIND");
    engine.addRun({}, PATCH_RESULT_WRONG_VERSION);
    watchButtonsDuringBoxes();

    EXPECT_EQ(applyPatch(), std::nullopt);

    EXPECT_EQ(lines(), (std::vector<std::string>{kPressApply, kBeginning, kFailed}));
    EXPECT_EQ(window(dialog.m_statusLine).text, kFailed);
    ASSERT_EQ(controls.messageBoxes.size(), 1u);
    EXPECT_EQ(controls.messageBoxes[0].text, kWrongVersionBox);
    EXPECT_EQ(controls.messageBoxes[0].owner, nullptr);
    // 0x10 is MB_ICONHAND. Unlike the success box, this one has no owner.
    EXPECT_EQ(controls.messageBoxes[0].type, 0x10u);
    EXPECT_EQ(buttonsDisabledDuringBox, std::vector<bool>{true});
    EXPECT_TRUE(buttonsEnabled());
}

TEST_F(PatchRunTest, EveryNonzeroResultIsAFailure) {
    registerProduct("C:\\Quorlind", "C:\\QUORLIND");
    // Negative values and both ends of the 32-bit range are included because only zero means
    // success; the sign plays no part.
    const int32_t results[] = {1, 15, 41, 255, -1, INT32_MIN, INT32_MAX};
    for (int32_t result : results) {
        SCOPED_TRACE(result);
        // Boxes add up over the runs, so the list is emptied for the count of one below to hold
        // each time.
        controls.messageBoxes.clear();
        engine.addRun({}, result);

        EXPECT_EQ(applyPatch(), std::nullopt);

        EXPECT_EQ(lines().back(), kFailed);
        ASSERT_EQ(controls.messageBoxes.size(), 1u);
        EXPECT_EQ(controls.messageBoxes[0].owner, nullptr);
        EXPECT_TRUE(buttonsEnabled());
    }
}

TEST_F(PatchRunTest, SecondRunReadsTheRegistryAgainAndCountsItsFilesFromTheFirst) {
    registerProduct("C:\\Quorlind", "C:\\QUORLIND");
    // Both files are started and the second is complete, so the bar ends at 100.
    engine.addRun({EngineEvent::value(PATCH_MSG_FILE_COUNT, 2),
                   EngineEvent::text(PATCH_MSG_FILE_START, "a.dat"),
                   EngineEvent::text(PATCH_MSG_FILE_START, "b.dat"),
                   EngineEvent::value(PATCH_MSG_FILE_PROGRESS, PATCH_PROGRESS_FULL)},
                  PATCH_RESULT_FILE_NOT_FOUND);
    // One of two files is started and half done, which is 25 percent overall. Had the count of
    // started files gone on from the first run, the figure would be higher.
    engine.addRun({EngineEvent::value(PATCH_MSG_FILE_COUNT, 2),
                   EngineEvent::text(PATCH_MSG_FILE_START, "a.dat"),
                   EngineEvent::value(PATCH_MSG_FILE_PROGRESS, PATCH_PROGRESS_FULL / 2)},
                  PATCH_RESULT_WRONG_VERSION);

    applyPatch();
    EXPECT_EQ(window(dialog.m_progressBar).position, 100);
    // The list is not cleared between runs, so this is the index of the second run's first line.
    const std::size_t firstRunLines = lines().size();
    std::string lastProgressStatus;
    // Events a tick apart, so that each one shows at once.
    engine.afterEvent = [&](std::size_t) {
        // Read after each event, because the failure text replaces the progress text once the run
        // ends. The value left over is the one from the last event.
        lastProgressStatus = window(dialog.m_statusLine).text;
        clock.advance(kProgressTickMs);
    };
    applyPatch();

    EXPECT_EQ(window(dialog.m_progressBar).position, 25);
    EXPECT_EQ(lastProgressStatus, "Patch process is 25 % complete.");
    // One opening for each run: the directory found first is not reused.
    EXPECT_EQ(system.registryOpens.size(), 2u);
    EXPECT_EQ(lines()[firstRunLines], kBeginning); // appended after the first run's lines
    EXPECT_EQ(lines().back(), kFailed);
    EXPECT_TRUE(buttonsEnabled());
}

TEST_F(PatchRunTest, SuccessAndFailureBoxesComeAfterTheLastTickOfTheRun) {
    registerProduct("C:\\Quorlind", "C:\\QUORLIND");
    // Success comes first and ends its run by an exception, which applyPatch catches. The next
    // turn can follow because applyPatch calls the handler directly, without needing an enabled
    // button.
    for (int32_t result : {PATCH_RESULT_OK, PATCH_RESULT_WRONG_VERSION}) {
        SCOPED_TRACE(result);
        // The clock stands still: only the run's first event ticks by itself.
        engine.addRun({EngineEvent::value(PATCH_MSG_FILE_COUNT, 2),
                       EngineEvent::text(PATCH_MSG_FILE_START, "a.dat"),
                       EngineEvent::value(PATCH_MSG_FILE_PROGRESS, 0),
                       EngineEvent::value(PATCH_MSG_FILE_PROGRESS, PATCH_PROGRESS_FULL)},
                      result);
        // With the clock still, the last progress event cannot show itself, so the run has to
        // bring the display up to date before it opens a box. The outcome is then the last line
        // and the progress line the one before it, which keeps the selection. One full file of two
        // puts the bar at 50.
        controls.onMessageBox = [&](const platform::MessageBoxRecord&) {
            platform::RecordingControls::Window& list = window(dialog.m_messageList);
            EXPECT_TRUE(list.redraw);
            EXPECT_EQ(list.lines[list.lines.size() - 2], "a.dat patch is 100 % complete.");
            EXPECT_EQ(list.selection, static_cast<int>(list.lines.size()) - 2);
            EXPECT_EQ(window(dialog.m_progressBar).position, 50);
            return IDOK;
        };
        applyPatch();
    }
    // One box for each run, which also proves that the checks in the hook were made both times.
    EXPECT_EQ(controls.messageBoxes.size(), 2u);
}

} // namespace
