// End-to-end scenarios: the real program in a product folder of its own, with
// the scripted stand-in engine, driven from outside through its windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>

#include "patching/Texts.h"
#include "platform/PatchEngine.h"
#include "tests/wine/ProgramUnderTest.h"
#include "tests/wine/RemoteWindows.h"
#include "ui/resource.h"

namespace wine_tests {
namespace {

using patching::StringId;
using Lines = std::vector<std::string>;

constexpr char kProgramName[] = "ZtrPatch.exe";
// The caption of the result boxes, which is the executable's name without its extension.
constexpr char kApplicationName[] = "ZtrPatch";
constexpr int kIconSize = 32;
// What the status line shows before a run has written to it.
constexpr char kTemplateStatusText[] = "Press \"Apply Patch\" to start patch";
const Lines kOnlyOk = {"OK"};

// The id must have a text: StringTableText gives null for one without, and a std::string cannot be
// made from null.
std::string Str(StringId id) {
    return patching::StringTableText(id);
}

// Cuts the result at 1023 characters. The arguments pass through to snprintf, so strings have to
// be given as c_str().
template <typename... Args> std::string Format(const char* format, Args... args) {
    char text[1024];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// The box text for a result that has an explanation of its own: the reason, the failure line and
// the hint, in this order.
std::string FailureReport(StringId reason) {
    return Format(szReportFormat, Str(reason).c_str(), Str(patching::IDS_PATCH_FAILED).c_str(),
                  Str(patching::IDS_UNZIP_HINT_QUORLIND).c_str());
}

// The box text for the other results, with the number in place of a reason. It goes in as
// unsigned, so -1 becomes 4294967295.
std::string CodeFailureReport(int result) {
    return Format(szCodeReportFormat, static_cast<unsigned>(result),
                  Str(patching::IDS_PATCH_FAILED).c_str(),
                  Str(patching::IDS_UNZIP_HINT_QUORLIND).c_str());
}

std::string FileProgressLine(const char* file, int percent) {
    return Format(szFileProgressFormat, file, percent);
}

std::string RunProgressText(int percent) {
    return Format(szRunProgressFormat, percent);
}

// Runs the real program from outside. Install() has to come before Start(), which uses the folder,
// and Start() before the helpers that read m_main. Both use ASSERT, which leaves just the helper,
// so the tests wrap them in ASSERT_NO_FATAL_FAILURE to stop as well.
class EndToEnd : public ::testing::Test {
protected:
    // Lays out the product folder and registers it under App Paths, as the
    // product's installer would have.
    void Install(const std::string& programName = kProgramName) {
        // Short folder names: the program reads at most 129 characters of the registered path.
        static int installs = 0;
        // The counter gives each installation in this process a folder name of its own.
        m_folder =
            std::make_unique<ProductFolder>("Quorlind " + std::to_string(++installs), programName);
        std::printf("product folder: %s\n", m_folder->path().c_str());
        ASSERT_TRUE(RegisterAppPath(m_folder->path()));
    }

    void Start(const EngineScript& script) {
        m_program = std::make_unique<RunningProgram>(*m_folder, script);
        ASSERT_TRUE(m_program->started()) << "cannot start " << m_folder->programName();
        // The main dialog is found by its caption. Its handle is kept, as the later checks of
        // list, status line, bar and buttons go through it.
        m_main = WaitForDialog(Str(patching::IDS_TITLE_QUORLIND_1_1));
        ASSERT_NE(m_main, nullptr);
    }

    // The program's visible dialog or message box with this caption, once it is idle.
    HWND WaitForDialog(const std::string& caption) {
        HWND found = nullptr;
        // The lambda stores the window at each try, so the handle from the successful one is left
        // in found. On failure the program's windows are listed in the message and null is
        // returned, which callers have to check.
        if (!WaitUntil([&] { return (found = FindDialog(pid(), caption)) != nullptr; })) {
            ADD_FAILURE() << "no window '" << caption << "'; " << DescribeWindows(pid());
            return nullptr;
        }
        EXPECT_TRUE(WaitIdle(found));
        return found;
    }

    // Clicks an enabled button, as a user can; false when it is disabled.
    bool Press(HWND dialog, int id) {
        // The state is checked because a click message put straight into the dialog does not
        // depend on the button being enabled. The call does not wait for the program to finish
        // what the click starts, so a test can watch a run.
        if (!ItemEnabled(dialog, id))
            return false;
        PostClick(dialog, id);
        return true;
    }

    // Waits until the box is gone, so that a later search for the same caption cannot find the old
    // one.
    void CloseBox(HWND box) {
        PostClick(box, IDOK);
        EXPECT_TRUE(WaitGone(box));
    }

    // True when both buttons are in the states given, so (false, false) asks whether both are
    // disabled.
    bool ButtonsEnabled(bool apply, bool cancel) const {
        return ItemEnabled(m_main, IDC_APPLY_PATCH) == apply &&
               ItemEnabled(m_main, IDCANCEL) == cancel;
    }

    Lines MessageList() const { return ListLines(GetDlgItem(m_main, IDC_MESSAGE_LIST)); }
    std::string StatusText() const { return ItemText(m_main, IDC_STATUS_LINE); }
    int BarPosition() const { return ProgressPosition(GetDlgItem(m_main, IDC_PROGRESS)); }

    // The apply calls that the stand-in recorded, each as "apply FLAGS COMMANDLINE".
    Lines ApplyCalls() const {
        Lines calls;
        // rfind with position 0 matches at the start of the line alone, which picks the apply
        // lines out of the record.
        for (const std::string& line : m_program->Record())
            if (line.rfind("apply ", 0) == 0)
                calls.push_back(line);
        return calls;
    }

    // The command line is the short form of the directory, a space and the patch file's name. A
    // trailing backslash in the directory is expected to survive the shortening.
    std::string ExpectedApplyCall(const std::string& directory) const {
        return "apply 1 " + ShortPath(directory) + " " + Str(patching::IDS_PATCH_FILE_QUORLIND_1_1);
    }

    // 0 until Start() has created the program.
    DWORD pid() const { return m_program ? m_program->processId() : 0; }

    std::unique_ptr<ProductFolder> m_folder;
    // Declared after the folder and so destroyed before it, while the folder still exists.
    std::unique_ptr<RunningProgram> m_program;
    HWND m_main = nullptr;
};

TEST_F(EndToEnd, OpensInItsStartStateAndCancelEndsWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_NO_FATAL_FAILURE(Start(EngineScript()));

    EXPECT_EQ(MessageList(), Lines{Str(patching::IDS_PRESS_APPLY)});
    EXPECT_EQ(StatusText(), kTemplateStatusText);
    EXPECT_EQ(ItemText(m_main, IDC_APPLY_PATCH), "Apply Patch");
    EXPECT_EQ(ItemText(m_main, IDCANCEL), "Cancel");
    EXPECT_TRUE(ButtonsEnabled(true, true));
    EXPECT_EQ(GetWindow(m_main, GW_OWNER), nullptr);

    RECT dialog, workArea;
    GetWindowRect(m_main, &dialog);
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &workArea, 0);
    // Left plus right is twice the centre, which avoids halving. The tolerance of 2 allows one
    // pixel: a dialog 401 wide in an area of 1024 may stand at 311 to 712, giving 1023 against
    // 1024.
    EXPECT_NEAR(dialog.left + dialog.right, workArea.left + workArea.right, 2) << "not centred";
    EXPECT_NEAR(dialog.top + dialog.bottom, workArea.top + workArea.bottom, 2) << "not centred";

    ASSERT_TRUE(Press(m_main, IDCANCEL));
    EXPECT_EQ(m_program->WaitForExit(), 0u);
    // Cancel before a run must not have reached the engine.
    EXPECT_TRUE(ApplyCalls().empty());
}

// The registered directory, as the installer wrote it: with or without a
// trailing backslash, which the command line keeps.
class SuccessfulRun : public EndToEnd, public ::testing::WithParamInterface<const char*> {};

TEST_P(SuccessfulRun, ShowsTheOwnedSuccessBoxAndEndsWithStatusZero) {
    ASSERT_NO_FATAL_FAILURE(Install());
    std::string registered = m_folder->path() + GetParam();
    // Replaces the entry that Install() made, this time with the parameter's ending. It has to be
    // in place before Apply is pressed.
    ASSERT_TRUE(RegisterAppPath(registered));
    ASSERT_NO_FATAL_FAILURE(Start(EngineScript().Result(0)));

    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));
    HWND box = WaitForDialog(kApplicationName);
    ASSERT_NE(box, nullptr);
    MessageBoxView view = ReadMessageBox(box);
    EXPECT_EQ(view.text, Str(patching::IDS_PATCH_SUCCESSFUL));
    // The success box belongs to the main dialog, which is therefore disabled while it is open;
    // the failure boxes have no owner.
    EXPECT_EQ(view.owner, m_main);
    EXPECT_EQ(view.buttons, kOnlyOk);
    EXPECT_FALSE(view.hasIcon);
    EXPECT_FALSE(IsWindowEnabled(m_main)) << "an owned box disables the dialog";
    EXPECT_EQ(MessageList(),
              (Lines{Str(patching::IDS_PRESS_APPLY), Str(patching::IDS_PATCH_BEGINNING),
                     Str(patching::IDS_PATCH_SUCCESSFUL)}));
    EXPECT_EQ(StatusText(), Str(patching::IDS_PATCH_SUCCESSFUL));
    EXPECT_EQ(ApplyCalls(), Lines{ExpectedApplyCall(registered)});

    // After success the program ends by itself once the box is closed, without a press on Cancel.
    CloseBox(box);
    EXPECT_EQ(m_program->WaitForExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(RegisteredDirectory, SuccessfulRun, ::testing::Values("", "\\"),
                         [](const auto& instance) {
                             // An empty parameter starts with its NUL, which selects Plain.
                             // GoogleTest needs names that differ and consist of letters and
                             // digits, so the backslash itself cannot be used.
                             return std::string(*instance.param ? "TrailingBackslash" : "Plain");
                         });

// The engine stops at three points until the test lets it go on, so the display can be compared
// while it stands still. A file value of 32768 is 100 %, so 16384 is 50 %.
TEST_F(EndToEnd, ShowsTheProgressOfThreeFilesInTheListBarAndStatusLine) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // One further file of the script: the progress value the engine sends, the percentages
    // expected for the file and for the whole run, and the name of the file that ends the hold.
    struct Stage {
        const char* file;
        int fileValue;
        int filePercent;
        int runPercent;
        const char* hold;
    };
    // The run percentages fit a whole-number share of 100 / 3 = 33 for each file: half of the
    // second gives 33 + 16 = 49, and the full third gives 66 + 33 = 99.
    const Stage stages[] = {
        {"beta.dat", 16384, 50, 49, "second-half"},
        {"gamma.dat", 32768, 100, 99, "third-full"},
    };
    // The first file also gets repeated and silent events, which must change nothing.
    EngineScript script;
    // The 16384 sent twice must give a single 50 % line. A text as patch file status lets the run
    // go on, while the null one in the abort test ends it.
    script.Int(PATCH_MSG_FILE_COUNT, 3)
        .Text(PATCH_MSG_FILE_START, "alpha.dat")
        .Int(PATCH_MSG_FILE_PROGRESS, 0)
        .Int(PATCH_MSG_FILE_PROGRESS, 16384)
        .Int(PATCH_MSG_FILE_PROGRESS, 16384)
        .Text(1, "engine note")
        .Null(8)
        .Null(13)
        .Null(0)
        .Null(15)
        .Null(-1)
        .Text(PATCH_MSG_PATCH_FILE_STATUS, "patch file is valid")
        .Wait(m_folder->File("first-half"));
    for (const Stage& stage : stages) {
        script.Text(PATCH_MSG_FILE_START, stage.file)
            .Int(PATCH_MSG_FILE_PROGRESS, stage.fileValue)
            .Wait(m_folder->File(stage.hold));
    }
    script.Result(0);
    // The script is passed on when the program starts, so it has to be complete by now.
    ASSERT_NO_FATAL_FAILURE(Start(script));
    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));

    // The list at the first hold, six lines: the prompt, the beginning, the count of three, the
    // file's name, and its lines for 0 % and 50 %.
    Lines expected = {Str(patching::IDS_PRESS_APPLY),   Str(patching::IDS_PATCH_BEGINNING),
                      Format(szFileCountFormat, 3),     Format(szPatchingFormat, "alpha.dat"),
                      FileProgressLine("alpha.dat", 0), FileProgressLine("alpha.dat", 50)};
    // Waits until the engine has reached the hold, compares the display, then creates the file
    // that lets it go on. The comparison has to come first, as the display changes after that.
    // expected is captured by reference, so lines added later are seen here.
    auto expectHeldAt = [&](const std::string& hold, int runPercent) {
        SCOPED_TRACE("held at " + hold);
        ASSERT_TRUE(m_program->WaitForHold(m_folder->File(hold)));
        EXPECT_EQ(MessageList(), expected);
        // The newest line has to be the selected one; with six lines that is index 5.
        EXPECT_EQ(ListSelection(GetDlgItem(m_main, IDC_MESSAGE_LIST)),
                  static_cast<int>(expected.size()) - 1);
        EXPECT_EQ(BarPosition(), runPercent);
        EXPECT_EQ(StatusText(), RunProgressText(runPercent));
        EXPECT_TRUE(ButtonsEnabled(false, false));
        m_folder->Touch(hold);
    };
    // Half of the first file's share of 33 gives 16 in whole numbers.
    expectHeldAt("first-half", 16);
    for (const Stage& stage : stages) {
        expected.push_back(Format(szPatchingFormat, stage.file));
        // One progress line for each of these files, because the script sends them a single value
        // and no 0 first.
        expected.push_back(FileProgressLine(stage.file, stage.filePercent));
        expectHeldAt(stage.hold, stage.runPercent);
    }

    HWND box = WaitForDialog(kApplicationName);
    ASSERT_NE(box, nullptr);
    // The box opens after the success line has been added, so the list is complete by now.
    expected.push_back(Str(patching::IDS_PATCH_SUCCESSFUL));
    EXPECT_EQ(MessageList(), expected);
    EXPECT_EQ(BarPosition(), 99) << "the bar stays where the last progress line put it";

    // The callback hands every code back unchanged.
    for (const std::string& line : m_program->Record()) {
        int code = 0, result = 0;
        // Just the lines with both numbers are compared; the rest of the record does not match the
        // format and is passed over.
        if (std::sscanf(line.c_str(), "returned %d %d", &code, &result) == 2) {
            EXPECT_EQ(result, code) << line;
        }
    }
    CloseBox(box);
    EXPECT_EQ(m_program->WaitForExit(), 0u);
}

// Each press on Apply is one run of the script. The program has to stay usable after a failure, so
// all six runs take place in the same process.
TEST_F(EndToEnd, FailedRunsExplainTheResultAndGiveTheButtonsBack) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // A result the engine returns, the full box text it must lead to, and where the bar then
    // stands.
    struct Failure {
        int result;
        std::string report;
        int barAfter;
    };
    // The first run ends at 99 %; the second counts its files from the first
    // again, so its first file of two at 50 % gives 25, which later runs without
    // progress events keep.
    const Failure failures[] = {
        {PATCH_RESULT_WRONG_VERSION, FailureReport(patching::IDS_WRONG_VERSION), 99},
        {PATCH_RESULT_FILE_NOT_FOUND, FailureReport(patching::IDS_FILE_NOT_FOUND), 25},
        {PATCH_RESULT_DISK_FULL, FailureReport(patching::IDS_NOT_ENOUGH_SPACE), 25},
        {1, CodeFailureReport(1), 25},
        {255, CodeFailureReport(255), 25},
        {-1, CodeFailureReport(-1), 25},
    };
    EngineScript script;
    // Three file starts in a row move on to the third file without progress on the first two, so
    // 32768 there gives 66 + 33 = 99.
    script.Int(PATCH_MSG_FILE_COUNT, 3)
        .Text(PATCH_MSG_FILE_START, "alpha.dat")
        .Text(PATCH_MSG_FILE_START, "beta.dat")
        .Text(PATCH_MSG_FILE_START, "gamma.dat")
        .Int(PATCH_MSG_FILE_PROGRESS, 32768)
        .Result(failures[0].result)
        .NextRun()
        .Int(PATCH_MSG_FILE_COUNT, 2)
        .Text(PATCH_MSG_FILE_START, "alpha.dat")
        .Int(PATCH_MSG_FILE_PROGRESS, 16384)
        .Result(failures[1].result);
    // The first two runs are written out above. The remaining four report nothing and just return
    // their result.
    for (size_t run = 2; run < std::size(failures); ++run)
        script.NextRun().Result(failures[run].result);
    ASSERT_NO_FATAL_FAILURE(Start(script));

    for (const Failure& failure : failures) {
        SCOPED_TRACE("result " + std::to_string(failure.result));
        ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));
        HWND box = WaitForDialog(kApplicationName);
        ASSERT_NE(box, nullptr);
        MessageBoxView view = ReadMessageBox(box);
        EXPECT_EQ(view.text, failure.report);
        // Without an owner the box leaves the dialog enabled, so the buttons have to be disabled
        // separately to keep a second run from starting behind it.
        EXPECT_EQ(view.owner, nullptr);
        EXPECT_EQ(view.buttons, kOnlyOk);
        EXPECT_TRUE(view.hasIcon);
        EXPECT_TRUE(IsWindowEnabled(m_main)) << "an unowned box leaves the dialog enabled";
        EXPECT_TRUE(ButtonsEnabled(false, false)) << "but not its buttons";
        EXPECT_EQ(StatusText(), Str(patching::IDS_PATCH_FAILED));
        Lines lines = MessageList();
        // Just the last line is compared, with an empty text in its place should the list be
        // empty.
        EXPECT_EQ(lines.empty() ? "" : lines.back(), Str(patching::IDS_PATCH_FAILED));
        EXPECT_EQ(BarPosition(), failure.barAfter);

        CloseBox(box);
        // The buttons come back some time after the box has gone, and the next round's press would
        // fail on a disabled one.
        EXPECT_TRUE(WaitUntil([&] { return ButtonsEnabled(true, true); }));
    }
    // One call for each of the six results, with the same command line: a failed run does not
    // change the directory used by the next.
    EXPECT_EQ(ApplyCalls(), Lines(std::size(failures), ExpectedApplyCall(m_folder->path())));

    ASSERT_TRUE(Press(m_main, IDCANCEL));
    EXPECT_EQ(m_program->WaitForExit(), 0u);
}

// A patch file status without a text means that the file is not valid. The run ends there, so the
// result 0 in the script must not lead to the success box.
TEST_F(EndToEnd, InvalidPatchFileShowsTheAbortBoxAndEndsWithStatusMinusOne) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_NO_FATAL_FAILURE(Start(EngineScript()
                                      .Int(PATCH_MSG_FILE_COUNT, 1)
                                      .Text(PATCH_MSG_FILE_START, "alpha.dat")
                                      .Null(PATCH_MSG_PATCH_FILE_STATUS)
                                      .Result(0)));
    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));

    HWND box = WaitForDialog(kApplicationName);
    ASSERT_NE(box, nullptr);
    MessageBoxView view = ReadMessageBox(box);
    // The same layout as a failure report, but with the text for an aborted patch in the place of
    // the failure line.
    EXPECT_EQ(view.text,
              Format(szReportFormat, szInvalidPatchFile, Str(patching::IDS_PATCH_ABORTED).c_str(),
                     Str(patching::IDS_UNZIP_HINT_QUORLIND).c_str()));
    EXPECT_EQ(view.owner, nullptr);
    EXPECT_EQ(view.buttons, kOnlyOk);
    EXPECT_TRUE(view.hasIcon);
    EXPECT_TRUE(ButtonsEnabled(false, false));

    CloseBox(box);
    // The exit status is read as an unsigned 32-bit number, in which -1 is 0xFFFFFFFF.
    EXPECT_EQ(m_program->WaitForExit(), 0xFFFFFFFFu);
    // The process ends while the engine's call is still waiting for its answer, so the record must
    // hold no return for this event.
    for (const std::string& line : m_program->Record())
        EXPECT_NE(line.rfind("returned 14", 0), 0u) << "the callback returned after the abort";
}

// Without an App Paths entry the program asks for the product's executable.
class FindDialogTest : public EndToEnd {
protected:
    // Install() also registers the path, so the entry is taken out again afterwards. The tests
    // then start the program themselves.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Install());
        ASSERT_TRUE(RemoveAppPath());
    }

    // Waits for the find dialog; checks that the failed registry read left its line.
    HWND WaitForFindDialog() {
        // The same two lines are expected at each pass, also after a refused name, so going round
        // again must not read the registry a second time.
        HWND dialog = WaitForDialog(Str(patching::IDS_FIND_EXE_QUORLIND));
        if (dialog) {
            EXPECT_EQ(GetWindow(dialog, GW_OWNER), m_main);
            EXPECT_EQ(MessageList(), (Lines{Str(patching::IDS_PRESS_APPLY),
                                            SystemErrorText(ERROR_FILE_NOT_FOUND)}));
        }
        return dialog;
    }

    // Types the full path into the file name field and confirms. The dialog must then close even
    // for a wrong name, because the program checks the name afterwards.
    void Choose(HWND dialog, const std::string& path) {
        HWND fileName = FindChild(dialog, "Edit", kFileNameEditId);
        ASSERT_NE(fileName, nullptr);
        ASSERT_TRUE(TypeText(fileName, path));
        PostClick(dialog, IDOK);
        EXPECT_TRUE(WaitGone(dialog));
    }

    static constexpr int kFileNameEditId = 0x480;
};

TEST_F(FindDialogTest, WrongNameWarnsAndCancelEndsWithStatusZero) {
    // The right name in the wrong letter case is still the wrong name.
    std::string wrongCase = Str(patching::IDS_EXE_NAME_QUORLIND);
    // Upper case throughout, so the name differs from the wanted one in its letters' case alone.
    std::transform(wrongCase.begin(), wrongCase.end(), wrongCase.begin(),
                   [](char c) { return static_cast<char>(std::toupper(c)); });
    // Put into a folder of its own, because Windows compares file names without letter case and
    // the two names would mean the same file in one folder.
    wrongCase = m_folder->AddFolderWithFile("elsewhere", wrongCase);
    ASSERT_NO_FATAL_FAILURE(Start(EngineScript().Result(0)));
    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));

    // Both files exist, so the find dialog itself accepts them and the refusal comes from the
    // program's own check of the name.
    for (const std::string& wrong : {m_folder->File(kProgramName), wrongCase}) {
        SCOPED_TRACE("chose " + wrong);
        HWND dialog = WaitForFindDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_NO_FATAL_FAILURE(Choose(dialog, wrong));
        HWND warning = WaitForDialog(szWrongNameCaption);
        ASSERT_NE(warning, nullptr);
        MessageBoxView view = ReadMessageBox(warning);
        EXPECT_EQ(view.text, szFilenameMustBe + Str(patching::IDS_EXE_NAME_QUORLIND));
        EXPECT_EQ(view.owner, m_main);
        EXPECT_EQ(view.buttons, kOnlyOk);
        EXPECT_TRUE(view.hasIcon);
        CloseBox(warning);
    }

    // After the second warning the dialog opens once more, and this third one is cancelled.
    HWND dialog = WaitForFindDialog();
    ASSERT_NE(dialog, nullptr);
    PostClick(dialog, IDCANCEL);
    HWND error = WaitForDialog(szErrorCaption);
    ASSERT_NE(error, nullptr);
    MessageBoxView view = ReadMessageBox(error);
    EXPECT_EQ(view.text, szNoExeMessage);
    EXPECT_EQ(view.owner, m_main);
    EXPECT_EQ(view.buttons, kOnlyOk);
    EXPECT_TRUE(view.hasIcon);

    CloseBox(error);
    // Giving up the search ends the program with 0, like a plain Cancel; the invalid patch file is
    // what gives -1.
    EXPECT_EQ(m_program->WaitForExit(), 0u);
    EXPECT_TRUE(ApplyCalls().empty()) << "no engine call after a cancelled search";
}

// The chosen path has to lead to the same engine call as a registered directory: the file name is
// cut off and the rest shortened.
TEST_F(FindDialogTest, ChosenExecutableGivesTheEngineItsShortDirectory) {
    ASSERT_NO_FATAL_FAILURE(Start(EngineScript().Result(0)));
    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));
    HWND dialog = WaitForFindDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NO_FATAL_FAILURE(Choose(dialog, m_folder->File(Str(patching::IDS_EXE_NAME_QUORLIND))));

    HWND box = WaitForDialog(kApplicationName);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(ApplyCalls(), Lines{ExpectedApplyCall(m_folder->path())});
    // The line of the failed registry read stays in the list, ahead of the lines of the run.
    EXPECT_EQ(MessageList(),
              (Lines{Str(patching::IDS_PRESS_APPLY), SystemErrorText(ERROR_FILE_NOT_FOUND),
                     Str(patching::IDS_PATCH_BEGINNING), Str(patching::IDS_PATCH_SUCCESSFUL)}));
    CloseBox(box);
    EXPECT_EQ(m_program->WaitForExit(), 0u);
}

TEST_F(EndToEnd, AboutBoxOpensWhenIdleAndDuringARunWhichCannotBeClosed) {
    ASSERT_NO_FATAL_FAILURE(Install());
    // The run stops at this file until the test creates it, which leaves time to open the About
    // box in the middle.
    std::string hold = m_folder->File("about-checked");
    ASSERT_NO_FATAL_FAILURE(Start(EngineScript()
                                      .Int(PATCH_MSG_FILE_COUNT, 1)
                                      .Text(PATCH_MSG_FILE_START, "alpha.dat")
                                      .Int(PATCH_MSG_FILE_PROGRESS, 16384)
                                      .Wait(hold)
                                      .Result(0)));
    // The template names icon 128; the box must show group 1 instead.
    const COLORREF background = GetSysColor(COLOR_3DFACE);
    Pixels programIcon = IconPixels(LoadProgramIcon(IDI_PATCH, kIconSize), kIconSize, background);
    ASSERT_FALSE(programIcon.empty());
    // If the two icons looked alike, the comparison in the About box could not tell which one is
    // shown.
    ASSERT_NE(programIcon,
              IconPixels(LoadProgramIcon(IDR_MAINFRAME, kIconSize), kIconSize, background));
    // Opens the box with the given system command and checks its text, icon, owner and the
    // disabled main dialog. The result is null when no box appeared, so callers check it before
    // they close the box.
    auto openAbout = [&](WPARAM command) -> HWND {
        // The system menu cannot be read from outside; its command is posted instead.
        PostSysCommand(m_main, command);
        HWND about = WaitForDialog(szAboutCaption);
        if (!about)
            return nullptr;
        EXPECT_EQ(ItemText(about, IDC_VERSION_TEXT), szAboutVersion);
        EXPECT_NE(StaticIcon(GetDlgItem(about, IDC_ABOUT_ICON)), nullptr);
        // Repeated until it matches, because the icon is drawn some time after the box has
        // appeared.
        EXPECT_TRUE(WaitUntil([&] {
            return ScreenPixels(GetDlgItem(about, IDC_ABOUT_ICON), kIconSize) == programIcon;
        })) << "the About box does not show icon group 1";
        EXPECT_EQ(GetWindow(about, GW_OWNER), m_main);
        EXPECT_FALSE(IsWindowEnabled(m_main));
        return about;
    };

    // Every command from 0x10 to 0x1F is the About entry.
    HWND about = openAbout(IDM_ABOUTBOX | 0xF);
    ASSERT_NE(about, nullptr);
    // Closed with Cancel here and with OK further down, so both ways out of the box are covered.
    PostClick(about, IDCANCEL);
    EXPECT_TRUE(WaitGone(about));
    // The main dialog has to be enabled again before the run is started from it.
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(m_main) != FALSE; }));

    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));
    ASSERT_TRUE(m_program->WaitForHold(hold));
    // The close button's command must be refused while Cancel is disabled.
    PostSysCommand(m_main, SC_CLOSE);
    about = openAbout(IDM_ABOUTBOX);
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(IsWindowVisible(m_main)) << "the dialog closed during a run";
    PostClick(about, IDOK);
    EXPECT_TRUE(WaitGone(about));
    EXPECT_TRUE(m_program->running());
    // One file has the whole 100 as its share, so 16384 of 32768 shows as 50 %. Opening and
    // closing the About box must not have changed it.
    EXPECT_EQ(StatusText(), RunProgressText(50));

    // Lets the engine go on to its result.
    m_folder->Touch("about-checked");
    HWND box = WaitForDialog(kApplicationName);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(IsWindowVisible(m_main));
    CloseBox(box);
    EXPECT_EQ(m_program->WaitForExit(), 0u);
}

// For three seconds the engine sends no progress. The test meanwhile sends small messages to the
// main window, and each has to be answered within 250 ms.
TEST_F(EndToEnd, AnswersAtOnceWhileTheEngineWorksForSecondsWithNothingToReport) {
    ASSERT_NO_FATAL_FAILURE(Install());
    ASSERT_NO_FATAL_FAILURE(Start(EngineScript()
                                      .Int(PATCH_MSG_FILE_COUNT, 1)
                                      .Text(PATCH_MSG_FILE_START, "alpha.dat")
                                      .Int(PATCH_MSG_FILE_PROGRESS, 16384)
                                      .Hold(3000)
                                      .Int(PATCH_MSG_FILE_PROGRESS, 32768)
                                      .Result(0)));
    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));
    // The probes may start just when the engine has entered the hold, or they would measure the
    // time before it.
    ASSERT_TRUE(WaitUntil([&] { return m_program->Recorded("hold 3000"); }));
    // The display's next tick comes with the keep-alives.
    EXPECT_TRUE(WaitUntil([&] { return StatusText() == RunProgressText(50); }, 1000));

    // As a user's desktop asks it: a window that leaves a message unanswered
    // for seconds is marked as not responding.
    const UINT answerWithinMs = 250;
    int probes = 0, unanswered = 0;
    DWORD slowest = 0;
    // Ends when the engine records that the hold is over. The limit of 200 probes, at 50 ms or
    // more each, ends the loop after some ten seconds if that never comes.
    while (!m_program->Recorded("held") && probes < 200) {
        const DWORD sent = GetTickCount();
        DWORD_PTR answer = 0;
        // WM_NULL asks for nothing but an answer. A return of 0 means that the time ran out or the
        // call failed, and it is counted as unanswered.
        if (!SendMessageTimeoutA(m_main, WM_NULL, 0, 0, SMTO_NORMAL, answerWithinMs, &answer))
            ++unanswered;
        // Unsigned subtraction stays right even if the tick count wraps round to 0 between the two
        // readings.
        slowest = std::max(slowest, GetTickCount() - sent);
        ++probes;
        Sleep(50);
    }
    std::printf("%d probes during the hold, slowest answer %lu ms\n", probes, slowest);
    // 3000 ms at 50 ms a round allow up to about 60 probes. Asking for 20 leaves room for a slow
    // machine but fails if the hold was over too soon.
    EXPECT_GE(probes, 20) << "the hold was not probed through";
    EXPECT_EQ(unanswered, 0);

    HWND box = WaitForDialog(kApplicationName);
    ASSERT_NE(box, nullptr);
    CloseBox(box);
    EXPECT_EQ(m_program->WaitForExit(), 0u);
}

// The caption of both result boxes comes from the executable's file name, so Other.exe has to give
// Other.
TEST_F(EndToEnd, RenamedExecutableNamesTheBoxes) {
    ASSERT_NO_FATAL_FAILURE(Install("Other.exe"));
    // Two runs, a failure and then a success, because the program stays open after the first and
    // ends after the second.
    ASSERT_NO_FATAL_FAILURE(
        Start(EngineScript().Result(PATCH_RESULT_DISK_FULL).NextRun().Result(PATCH_RESULT_OK)));

    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));
    HWND failureBox = WaitForDialog("Other");
    ASSERT_NE(failureBox, nullptr);
    EXPECT_EQ(ReadMessageBox(failureBox).text, FailureReport(patching::IDS_NOT_ENOUGH_SPACE));
    CloseBox(failureBox);
    // The second press needs the buttons back, and closing the box does not enable them at once.
    ASSERT_TRUE(WaitUntil([&] { return ButtonsEnabled(true, true); }));

    ASSERT_TRUE(Press(m_main, IDC_APPLY_PATCH));
    HWND successBox = WaitForDialog("Other");
    ASSERT_NE(successBox, nullptr);
    EXPECT_EQ(ReadMessageBox(successBox).text, Str(patching::IDS_PATCH_SUCCESSFUL));
    CloseBox(successBox);
    EXPECT_EQ(m_program->WaitForExit(), 0u);
}

} // namespace
} // namespace wine_tests
