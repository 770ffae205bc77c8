/*
 * Checks how the directory to patch is found: from the registered value first, otherwise by asking
 * for the executable until a usable one is chosen or the search is given up. The tests script a
 * recording system with registry values, known paths and dialog answers, run the locator, then
 * compare the resulting directory with the recorded calls, list lines and message boxes. The end
 * of the process arrives as an exception that locate() turns into exitStatus, so both outcomes can
 * be checked in one process. Dialog answers have to be queued before the locator runs, and tests
 * that loop clear the records they count.
 */
#include "patching/TargetLocator.h"
#include "PatchDialogFixture.h"
#include "patching/CommandLine.h"
#include "platform/App.h"
#include <cstring>

namespace {

const char kProductDir[] = "C:\\Program Files\\Quorlind";
const char kProductShortDir[] = "C:\\PROGRA~1\\QUORLI~1";
const char kWrongName[] = "Filename must be Quorlind.exe";

class TargetLocatorTest : public PatchDialogFixture {
protected:
    // Runs the locator on a directory text full of leftovers; the text it
    // leaves, or empty with exitStatus set when it ended the process.
    std::string locate() {
        // The whole array is overwritten first, so a text the locator failed to terminate or to
        // clear would show up as a run of x in the comparison.
        fillWithLeftovers();
        try {
            LocateTarget(dialog, directory);
        } catch (const platform::ProcessExited& exited) {
            // Set here but not cleared by this helper: a test that calls locate() repeatedly has
            // to reset exitStatus itself.
            exitStatus = exited.status;
            return {};
        }
        return directory;
    }

    void fillWithLeftovers() {
        std::memset(directory, 'x', sizeof directory - 1);
        // Keeps the leftovers a valid C string, so turning directory into a std::string stops
        // inside the array even if nothing was written to it.
        directory[sizeof directory - 1] = '\0';
    }

    // Queues one answer for the find dialog; answers are used up in order, one a pass. Path and
    // name are given apart, so a test can pair an accepted name with a path of another form or
    // length.
    void chooseFile(const std::string& path, const std::string& name = "Quorlind.exe") {
        system.addDialogAnswer({path, name});
    }

    char directory[patching::kPathTextSize];
    std::optional<int> exitStatus;
};

// The directory is shortened before the probe, as the probed path shows, and the probe appends the
// name in lower case. No line, dialog or box may appear on this way through.
TEST_F(TargetLocatorTest, RegisteredDirectoryHoldingTheExecutableIsTakenInShortForm) {
    registerProduct(kProductDir, kProductShortDir);

    EXPECT_EQ(locate(), kProductShortDir);

    EXPECT_TRUE(lines().empty());
    EXPECT_TRUE(system.dialogs.empty());
    EXPECT_TRUE(controls.messageBoxes.empty());
    ASSERT_EQ(system.registryOpens.size(), 1u);
    EXPECT_EQ(system.registryOpens[0].subKey, szAppPathsKey);
    EXPECT_EQ(system.registryOpens[0].access, 0xF003Fu);
    ASSERT_EQ(system.registryQueries.size(), 1u);
    EXPECT_EQ(system.registryQueries[0].name, "Path");
    EXPECT_EQ(system.registryQueries[0].size, 130u);
    // The registry key, and further down the file search, must be closed again; a leaked handle
    // would leave its counter above zero.
    EXPECT_EQ(system.openKeys, 0);
    EXPECT_EQ(system.probes, std::vector<std::string>{"C:\\PROGRA~1\\QUORLI~1\\quorlind.exe"});
    EXPECT_EQ(system.openSearches, 0);
}

// Values read as they stand, to the end of their bytes, and used as read when
// they have no short form.
TEST_F(TargetLocatorTest, RegisteredValueIsReadToTheEndOfItsBytes) {
    // With its NUL this makes 130 bytes, exactly the room offered to the query.
    const std::string longest = "C:\\" + std::string(126, 'q'); // 129 characters
    // 130 characters without a NUL also fill the room exactly, so the terminator has to go behind
    // the stored bytes.
    const std::string unterminated130 = "C:\\" + std::string(127, 'r');
    struct Case {
        std::string stored;
        std::string directory;
    } const cases[] = {
        {longest + '\0', longest},
        {"C:\\Quorlind", "C:\\Quorlind"}, // stored without its NUL
        {unterminated130, unterminated130},
        {std::string("C:\\Quor\0lind", 12), "C:\\Quor"},
    };
    // The last value has 12 bytes with a NUL as the eighth, so its text ends after the 7
    // characters of C:\Quor.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        system.setRegistryValue(szAppPathsKey, "Path", c.stored);
        // Just the executable is made known, without a short form for its directory, so the value
        // has to come back as read.
        system.addPath(c.directory + "\\quorlind.exe");

        EXPECT_EQ(locate(), c.directory);
        EXPECT_TRUE(lines().empty());
        EXPECT_TRUE(system.dialogs.empty());
    }
}

// One way for the registry read to fail: prepare puts the recorder into that state, and line is
// what the list must then show.
struct RegistryFailure {
    const char* what;
    void (*prepare)(platform::RecordingSystem&);
    const char* line;
};

class RegistryFailureTest : public TargetLocatorTest,
                            public ::testing::WithParamInterface<RegistryFailure> {};

TEST_P(RegistryFailureTest, ShowsOneLineAndLeavesTheDirectoryEmpty) {
    GetParam().prepare(system);
    fillWithLeftovers();

    // Called directly, because LocateTarget would go on to the find dialog after a failed read,
    // and no answer is queued for it here.
    dialog.ReadAppPath(directory, szAppPathsKey);

    EXPECT_STREQ(directory, "");
    EXPECT_EQ(lines(), std::vector<std::string>{GetParam().line});
    EXPECT_TRUE(controls.messageBoxes.empty());
    // This matters for the failures that come after a successful open: a key whose value is
    // missing or too long still has to be closed.
    EXPECT_EQ(system.openKeys, 0);
}

// A missing key and a missing value give the same text. A code without a system text falls back to
// its number, as 5 does here, and that line carries no line break.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryFailureTest,
    ::testing::Values(
        RegistryFailure{"no key", [](platform::RecordingSystem&) {}, "File not found.\r\n"},
        RegistryFailure{"no value",
                        [](platform::RecordingSystem& s) { s.addRegistryKey(szAppPathsKey); },
                        "File not found.\r\n"},
        RegistryFailure{"130 characters",
                        [](platform::RecordingSystem& s) {
                            // 130 characters and the NUL make 131 bytes, one more than the room of
                            // 130, so the read fails instead of giving a cut path.
                            s.setRegistryValue(szAppPathsKey, "Path",
                                               "C:\\" + std::string(127, 'q') + '\0');
                        },
                        "More data available.\r\n"},
        RegistryFailure{"no full access, code without system text",
                        [](platform::RecordingSystem& s) { s.refuseRegistryKey(szAppPathsKey, 5); },
                        "System error 5."}));

// Nothing is registered, so the read leaves an empty directory. That must be neither probed nor
// shortened: the one short-path call is for the chosen file's directory.
TEST_F(TargetLocatorTest, AfterAFailedReadTheDialogIsAskedWithoutProbing) {
    chooseFile("D:\\Games\\Quorlind\\Quorlind.exe");
    system.addPath("D:\\Games\\Quorlind", "D:\\GAMES\\QUORLI~1");

    EXPECT_EQ(locate(), "D:\\GAMES\\QUORLI~1");

    EXPECT_EQ(lines(), std::vector<std::string>{"File not found.\r\n"});
    EXPECT_TRUE(system.probes.empty());
    EXPECT_EQ(system.shortPathCalls, std::vector<std::string>{"D:\\Games\\Quorlind"});
}

TEST_F(TargetLocatorTest, ProbeFailureOpensTheDialog) {
    struct Case {
        const char* value;
        const char* probe;
    } const cases[] = {
        {"C:\\Quorlind;", "C:\\Quorlind;\\quorlind.exe"},                  // semicolon stays
        {"C:\\Program Files\\Other", "C:\\PROGRA~1\\OTHER\\quorlind.exe"}, // no executable
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The dialogs are cleared because their number is compared for each case; the probes pile
        // up, so their last entry is looked at instead.
        system.dialogs.clear();
        system.setRegistryValue(szAppPathsKey, "Path", std::string(c.value) + '\0');
        system.addPath("C:\\Program Files\\Other", "C:\\PROGRA~1\\OTHER");
        chooseFile("D:\\Quorlind\\Quorlind.exe");

        EXPECT_EQ(locate(), "D:\\Quorlind");

        EXPECT_EQ(system.probes.back(), c.probe);
        EXPECT_EQ(system.dialogs.size(), 1u);
        // The read itself succeeded, so there is no error line; the failed probe alone leads to
        // the dialog.
        EXPECT_TRUE(lines().empty());
    }
}

// Two names that differ from the wanted one just in letter case are refused with a warning each
// and the third is taken, which makes three dialogs and two boxes.
TEST_F(TargetLocatorTest, OnlyTheExactNameIsTakenWithANewDialogEachPass) {
    chooseFile("D:\\Quorlind\\QUORLIND.EXE", "QUORLIND.EXE");
    chooseFile("D:\\Quorlind\\quorlind.exe", "quorlind.exe");
    chooseFile("D:\\Quorlind\\Quorlind.exe");

    EXPECT_EQ(locate(), "D:\\Quorlind");

    ASSERT_EQ(controls.messageBoxes.size(), 2u);
    for (const platform::MessageBoxRecord& box : controls.messageBoxes) {
        EXPECT_EQ(box.text, kWrongName);
        EXPECT_EQ(box.caption, "Hello");
        EXPECT_EQ(box.type, 0x30u);
        EXPECT_EQ(box.owner, dialog.GetSafeHwnd());
    }
    ASSERT_EQ(system.dialogs.size(), 3u);
    // The settings are compared for each pass, since a dialog reused from the pass before could
    // start with the refused name instead of *.exe.
    for (const platform::FileDialogRecord& pass : system.dialogs) {
        EXPECT_EQ(pass.title, "Find Quorlind.exe");
        EXPECT_EQ(pass.flags, 0x1806u);
        using Filter = std::vector<std::pair<std::string, std::string>>;
        EXPECT_EQ(pass.filter, (Filter{{"Exe Files (*.exe)", "*.exe"}}));
        EXPECT_EQ(pass.defaultExtension, "exe");
        EXPECT_EQ(pass.initialFileName, "*.exe");
        EXPECT_EQ(pass.owner, nullptr);
        EXPECT_EQ(pass.pathSize, 260u);
        EXPECT_EQ(pass.nameSize, 64u);
    }
}

TEST_F(TargetLocatorTest, FindDialogBelongsToTheApplicationsMainWindow) {
    // The object is not handed to the locator: constructing it and setting m_pMainWnd before
    // locate() is enough for the dialog to get its owner.
    CWinApp application;
    application.m_pMainWnd = &dialog;
    chooseFile("D:\\Quorlind\\Quorlind.exe");

    EXPECT_EQ(locate(), "D:\\Quorlind");

    ASSERT_EQ(system.dialogs.size(), 1u);
    EXPECT_EQ(system.dialogs[0].owner, dialog.GetSafeHwnd());
}

TEST_F(TargetLocatorTest, ChosenFilesDirectoryIsCutAtTheRightmostBackslashAndShortened) {
    const std::string longDir = "D:\\" + std::string(239, 'g'); // 242: longest that fits
    const std::string longerDir = "D:\\" + std::string(239, 'h');
    struct Case {
        const char* what;
        std::string path;
        std::string directory;
    } const cases[] = {
        {"short form", "D:\\Games\\Quor lind\\Quorlind.exe", "D:\\GAMES\\QUORLI~1"},
        // "E:" alone would be the current directory of E:, not its root.
        {"root of a drive keeps its backslash", "E:\\Quorlind.exe", "E:\\"},
        {"no backslash", "Quorlind.exe", "Quorlind.exe"},
        {"no short form: long form", "F:\\Old Games\\Quorlind\\Quorlind.exe",
         "F:\\Old Games\\Quorlind"},
        {"short form too long for the command line: long form", longDir + "\\Quorlind.exe",
         longDir},
        {"short form beyond its buffer: long form", longerDir + "\\Quorlind.exe", longerDir},
    };
    system.addPath("D:\\Games\\Quor lind", "D:\\GAMES\\QUORLI~1");
    system.addPath("E:\\");
    // This short form has 250 characters, more than the 242 of the long one. The command line adds
    // 11, so 250 would give 261 while 242 gives 253.
    system.addPath(longDir, "D:\\" + std::string(247, 'S'));
    system.addPath(longerDir, "D:\\" + std::string(253, 'S')); // 256 characters
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chooseFile(c.path);

        EXPECT_EQ(locate(), c.directory);
        EXPECT_TRUE(patching::CommandLineFits(directory));
    }
    // The second case's request shows that the root was passed on with its backslash. The index
    // relies on one short-path call for the first case.
    EXPECT_EQ(system.shortPathCalls[1], "E:\\");
}

// Two limits are met here: the first path is too long for the working text, the second passes that
// but makes too long a command line. The third is one character shorter than the first and is
// taken.
TEST_F(TargetLocatorTest, PathTooLongForItsTextsIsRefusedAndAskedAgain) {
    const std::string fits = "D:\\" + std::string(239, 'g') + "\\Quorlind.exe";    // 255
    const std::string tooLong = "D:\\" + std::string(240, 'g') + "\\Quorlind.exe"; // 256
    // Without a backslash the whole path is the directory: 245 characters
    // would make a command line of 256.
    const std::string noBackslash = std::string(245, 'n');
    chooseFile(tooLong);
    chooseFile(noBackslash);
    chooseFile(fits);

    // Without the backslash and the 12 characters of Quorlind.exe, 255 - 13 = 242 characters are
    // left.
    EXPECT_EQ(locate(), fits.substr(0, fits.size() - 13));

    ASSERT_EQ(controls.messageBoxes.size(), 2u);
    for (const platform::MessageBoxRecord& box : controls.messageBoxes) {
        EXPECT_EQ(box.text, szPathTooLong);
        EXPECT_EQ(box.caption, "ZtrPatch");
        EXPECT_EQ(box.type, 0x30u);
        EXPECT_EQ(box.owner, dialog.GetSafeHwnd());
    }
    EXPECT_EQ(system.dialogs.size(), 3u);
    // Nothing of the path too long for the working text was shortened.
    EXPECT_EQ(system.shortPathCalls, (std::vector<std::string>{noBackslash, fits.substr(0, 242)}));
}

TEST_F(TargetLocatorTest, GivingUpShowsTheErrorBoxAndEndsTheProcessWithZero) {
    struct Case {
        const char* what;
        int warningsFirst;
        bool dialogFailsToOpen;
    } const cases[] = {
        {"cancel in the first pass", 0, false},
        {"cancel after warnings", 3, false},
        {"dialog does not open", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        controls.messageBoxes.clear();
        // The status of the case before would otherwise still be there and hide a locator that
        // returned normally. An empty optional does not equal 0, so the check below then fails.
        exitStatus.reset();
        for (int i = 0; i < c.warningsFirst; ++i) {
            chooseFile("D:\\Quorlind\\Setup.exe", "Setup.exe");
        }
        // With no answer queued, the recorder acts as a dialog that could not open.
        if (!c.dialogFailsToOpen) {
            system.addDialogAnswer(platform::FileDialogAnswer::cancelled());
        }

        locate();

        EXPECT_EQ(exitStatus, 0);
        // One box for each refused name and the final error box: three warnings make four.
        ASSERT_EQ(controls.messageBoxes.size(), static_cast<std::size_t>(c.warningsFirst + 1));
        const platform::MessageBoxRecord& box = controls.messageBoxes.back();
        EXPECT_EQ(box.text, "Cannot continue patch without executable name.");
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.type, 0x10u);
        EXPECT_EQ(box.owner, dialog.GetSafeHwnd());
    }
}

} // namespace
