// The engine callback through the recording doubles: list lines, the bar's
// position and the status line, for events played as the engine plays them.
#include "patching/EngineCallback.h"
#include "DoublesFixture.h"
#include "platform/WindowsValues.h"
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using platform::EngineEvent;

constexpr int32_t kHalf = PATCH_PROGRESS_FULL / 2;

EngineEvent Count(int32_t files) {
    return EngineEvent::value(PATCH_MSG_FILE_COUNT, files);
}
EngineEvent Start(std::string name) {
    return EngineEvent::text(PATCH_MSG_FILE_START, std::move(name));
}
EngineEvent Progress(int32_t value) {
    return EngineEvent::value(PATCH_MSG_FILE_PROGRESS, value);
}

class EngineCallbackTest : public DoublesFixture {
protected:
    void SetUp() override {
        DoublesFixture::SetUp();
        list.Attach(controls.createWindow(1005));
        bar.Attach(controls.createWindow(1000));
        status.Attach(controls.createWindow(1002));
        g_pMessageList = &list;
        g_pProgressBar = &bar;
        g_pStatusLine = &status;
        list.AddLine("Press 'Apply Patch' to start patch.");
    }
    // Plays `events` as one engine run, started the way the patch run starts it.
    void Run(std::vector<EngineEvent> events) {
        g_nFilesStarted = 0;
        engine.addRun(std::move(events), PATCH_RESULT_OK);
        engine.apply("C:\\QUORLIND qrl1_1.rtp", CallBack, 1);
    }

    platform::RecordingControls::Window& List() { return controls.window(list.m_hWnd); }
    platform::RecordingControls::Window& Bar() { return controls.window(bar.m_hWnd); }
    platform::RecordingControls::Window& Status() { return controls.window(status.m_hWnd); }
    const std::string& LastLine() { return List().lines.back(); }

    CListBox list;
    CProgressCtrl bar;
    CStatic status;
};

struct OverallCase {
    const char* name;
    std::vector<EngineEvent> events;
    int overall;
};

const OverallCase kOverallCases[] = {
    {"first of 3 at 50%", {Count(3), Start("a"), Progress(kHalf)}, 16},
    {"second of 3 at 50%", {Count(3), Start("a"), Start("b"), Progress(kHalf)}, 49},
    {"third of 3 at 100%",
     {Count(3), Start("a"), Start("b"), Start("c"), Progress(PATCH_PROGRESS_FULL)},
     99},
    {"fourth of 4 at 100%",
     {Count(4), Start("a"), Start("b"), Start("c"), Start("d"), Progress(PATCH_PROGRESS_FULL)},
     100},
    {"one file at 100%", {Count(1), Start("a"), Progress(PATCH_PROGRESS_FULL)}, 100},
    {"before any start", {Count(3), Progress(0)}, -33},
    {"fifth start of 3 at 100%",
     {Count(3), Start("a"), Start("b"), Start("c"), Start("d"), Start("e"),
      Progress(PATCH_PROGRESS_FULL)},
     166},
};

class OverallProgressTest : public EngineCallbackTest,
                            public ::testing::WithParamInterface<OverallCase> {};

TEST_P(OverallProgressTest, CountsEarlierFilesWholeAndTheCurrentOneByItsShare) {
    Run(GetParam().events);
    EXPECT_EQ(Bar().position, GetParam().overall);
    EXPECT_EQ(Status().text,
              "Patch process is " + std::to_string(GetParam().overall) + " % complete.");
}

INSTANTIATE_TEST_SUITE_P(Examples, OverallProgressTest, ::testing::ValuesIn(kOverallCases));

TEST_F(EngineCallbackTest, ProgressBeforeAnyStartNamesNoFile) {
    Run({Count(3), Progress(0)});
    EXPECT_EQ(LastLine(), " patch is 0 % complete.");
}

TEST_F(EngineCallbackTest, SecondRunCountsItsFilesFromTheFirstAgain) {
    Run({Count(3), Start("a"), Start("b"), Start("c"), Progress(PATCH_PROGRESS_FULL)});
    Run({Count(2), Start("a"), Progress(kHalf)});
    EXPECT_EQ(Bar().position, 25);
}

struct PercentageCase {
    int32_t value;
    bool passes;
    int percentage;
};

const PercentageCase kPercentageCases[] = {
    {327, true, 0},     {328, true, 1},        {32767, true, 99},     {32768, true, 100},
    {33095, true, 100}, {-1, true, 0},         {-327, true, 0},       {33096, false, 0},
    {-328, false, 0},   {INT32_MAX, false, 0}, {INT32_MIN, false, 0},
};

class FilePercentageTest : public EngineCallbackTest,
                           public ::testing::WithParamInterface<PercentageCase> {};

TEST_P(FilePercentageTest, TruncatesTowardZeroAndOnly0To100Pass) {
    Run({Count(1), Start("file.dat"), Progress(GetParam().value)});
    if (GetParam().passes) {
        EXPECT_EQ(LastLine(),
                  "file.dat patch is " + std::to_string(GetParam().percentage) + " % complete.");
        EXPECT_EQ(Bar().position, GetParam().percentage);
    } else {
        EXPECT_EQ(LastLine(), "Patching file.dat ...");
        EXPECT_EQ(Bar().positionUpdates, 0);
        EXPECT_EQ(Status().textUpdates, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FilePercentageTest, ::testing::ValuesIn(kPercentageCases));

TEST_F(EngineCallbackTest, RepeatedPercentageAddsOneLineAndChangesNothingElse) {
    Run({Count(2), Start("a.dat"), Progress(kHalf), Progress(kHalf + 1)});
    EXPECT_EQ(List().lines.size(), 4u);
    EXPECT_EQ(Bar().positionUpdates, 1);
    EXPECT_EQ(Status().textUpdates, 1);
}

TEST_F(EngineCallbackTest, LastLineDifferingOnlyInLetterCaseIsADuplicate) {
    Run({Count(1), Start("file.dat")});
    list.AppendLine("FILE.DAT PATCH IS 50 % COMPLETE.");
    const std::size_t lines = List().lines.size();
    CallBack(PATCH_MSG_FILE_PROGRESS, const_cast<int32_t*>(&kHalf));
    EXPECT_EQ(List().lines.size(), lines);
    EXPECT_EQ(Bar().positionUpdates, 0);
}

TEST_F(EngineCallbackTest, OnlyLettersAToZMatchAcrossCase) {
    // 0xC9 and 0xE9 are E acute in the two cases of the ANSI code page.
    Run({Count(1), Start("\xE9.dat")});
    list.AppendLine("\xC9.dat patch is 50 % complete.");
    CallBack(PATCH_MSG_FILE_PROGRESS, const_cast<int32_t*>(&kHalf));
    EXPECT_EQ(LastLine(), "\xE9.dat patch is 50 % complete.");
}

TEST_F(EngineCallbackTest, CountAndStartLinesKeepTheSelectionAndProgressSelectsTheLastLine) {
    list.SelectLine(0);
    Run({Count(2), Start("a.dat")});
    EXPECT_EQ(List().lines,
              (std::vector<std::string>{"Press 'Apply Patch' to start patch.",
                                        "There are 2 files to patch.", "Patching a.dat ..."}));
    EXPECT_EQ(List().selection, 0);
    EXPECT_EQ(g_strCurrentFile, CString("a.dat"));
    EXPECT_EQ(g_nFilesStarted, 1);

    Run({Count(3), Start("b.dat"), Progress(kHalf)});
    EXPECT_EQ(g_nTotalFiles, 3) << "a second count replaces the total";
    EXPECT_EQ(List().lines[3], "There are 3 files to patch.");
    EXPECT_EQ(List().selection, static_cast<int>(List().lines.size()) - 1);
}

TEST_F(EngineCallbackTest, EventsWithoutEffectReturnTheirCodeAndChangeNothing) {
    int32_t nonNull = 1;
    char text[] = "some text";
    struct Case {
        int32_t code;
        void* data;
    } const cases[] = {
        {PATCH_MSG_PATCH_FILE_STATUS, &nonNull},
        {8, &nonNull},
        {13, &nonNull},
        {0, &nonNull},
        {15, &nonNull},
        {-1, nullptr},
        {1, text},
        {4, text},
        {9, text},
        {12, text},
        {PATCH_MSG_FILE_PROGRESS, nullptr},
        {PATCH_MSG_FILE_COUNT, nullptr},
        {PATCH_MSG_FILE_START, nullptr},
    };
    Run({Count(2), Start("a.dat")});
    const auto lines = List().lines;
    for (const Case& c : cases) {
        controls.pumpLimits.clear();
        EXPECT_EQ(CallBack(c.code, c.data), c.code);
        EXPECT_EQ(controls.pumpLimits, std::vector<int>{kCallbackPumpLimit}) << c.code;
        EXPECT_EQ(List().lines, lines) << c.code;
        EXPECT_EQ(Bar().positionUpdates, 0) << c.code;
        EXPECT_EQ(Status().textUpdates, 0) << c.code;
        EXPECT_EQ(g_nTotalFiles, 2) << c.code;
        EXPECT_EQ(g_nFilesStarted, 1) << c.code;
        EXPECT_EQ(g_strCurrentFile, CString("a.dat")) << c.code;
    }
    EXPECT_TRUE(controls.messageBoxes.empty());
}

TEST_F(EngineCallbackTest, EveryEventPumpsAtMostTenMessagesBeforeItIsHandled) {
    controls.pendingMessages = 25;
    std::vector<std::size_t> linesAtPump;
    controls.onPump = [&](int) { linesAtPump.push_back(List().lines.size()); };
    Run({Count(1), Start("a.dat"), Progress(kHalf)});
    EXPECT_EQ(controls.pumpLimits, (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(controls.dispatchedMessages, 25);
    EXPECT_EQ(linesAtPump, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(engine.calls.back().callbackResults,
              (std::vector<int32_t>{PATCH_MSG_FILE_COUNT, PATCH_MSG_FILE_START,
                                    PATCH_MSG_FILE_PROGRESS}));
}

class AbortTest : public EngineCallbackTest, public ::testing::WithParamInterface<int> {};

TEST_P(AbortTest, InvalidPatchFileShowsTheAbortBoxAndExitsWithMinusOneHoweverClosed) {
    resources.setApplicationName("Ztrpatch");
    controls.onMessageBox = [](const platform::MessageBoxRecord&) { return GetParam(); };
    try {
        Run({Count(1), EngineEvent::null(PATCH_MSG_PATCH_FILE_STATUS), Start("never")});
        ADD_FAILURE() << "the callback returned";
    } catch (const platform::ProcessExited& exited) {
        EXPECT_EQ(exited.status, -1);
    }
    ASSERT_EQ(controls.messageBoxes.size(), 1u);
    const platform::MessageBoxRecord& box = controls.messageBoxes[0];
    EXPECT_EQ(box.text, "Invalid Patch File\n*** Patch Application Aborted ***\n\n"
                        "Please make sure that all of the patch files were unzipped into the "
                        "Quorlind executable directory.");
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.caption, "Ztrpatch");
    EXPECT_EQ(box.type, static_cast<unsigned>(MB_ICONHAND));
    EXPECT_EQ(engine.calls.back().callbackResults.size(), 1u) << "no event after the abort";
}

INSTANTIATE_TEST_SUITE_P(Answers, AbortTest, ::testing::Values(IDOK, IDCANCEL));

TEST_F(EngineCallbackTest, WithoutATotalTheLineIsAddedAndBarAndStatusStayAsTheyAre) {
    Run({Start("a.dat"), Progress(kHalf)});
    Run({Count(0), Start("a.dat"), Progress(PATCH_PROGRESS_FULL)});
    EXPECT_EQ(LastLine(), "a.dat patch is 100 % complete.");
    EXPECT_EQ(List().selection, static_cast<int>(List().lines.size()) - 1);
    EXPECT_EQ(Bar().positionUpdates, 0);
    EXPECT_EQ(Status().textUpdates, 0);
}

TEST_F(EngineCallbackTest, NegativeTotalDividesLikeAnyOther) {
    Run({Count(-2), Start("a"), Start("b"), Progress(PATCH_PROGRESS_FULL)});
    EXPECT_EQ(Bar().position, -100); // 100 / -2 + 100 / -2
}

TEST_F(EngineCallbackTest, LongFileNameIsCutSoThePercentageStaysAndTheBarMoves) {
    const std::string name(300, 'n');
    Run({Count(1), Start(name), Progress(kHalf)});
    const std::string& startLine = List().lines[List().lines.size() - 2];
    EXPECT_EQ(startLine, "Patching " + std::string(250, 'n'));
    EXPECT_EQ(LastLine(), std::string(235, 'n') + " patch is 50 % complete.");
    EXPECT_EQ(LastLine().size(), 259u);

    int32_t full = PATCH_PROGRESS_FULL;
    CallBack(PATCH_MSG_FILE_PROGRESS, &full);
    EXPECT_EQ(LastLine(), std::string(234, 'n') + " patch is 100 % complete.");
    EXPECT_EQ(Bar().position, 100);
    EXPECT_EQ(g_strCurrentFile.GetLength(), 300) << "the current file keeps its whole name";
}

TEST_F(EngineCallbackTest, LastLineLongerThanTheBufferIsReadCut) {
    list.AppendLine(std::string(1000, 'x').c_str());
    Run({Count(1), Start("a"), Progress(0)});
    list.AppendLine(std::string(1000, 'y').c_str());
    int32_t value = 0;
    CallBack(PATCH_MSG_FILE_PROGRESS, &value);
    EXPECT_EQ(LastLine(), "a patch is 0 % complete.");
}

TEST_F(EngineCallbackTest, EmptyListComparesAgainstAnEmptyLine) {
    controls.window(list.m_hWnd).lines.clear();
    g_nTotalFiles = 1;
    g_nFilesStarted = 1;
    g_strCurrentFile = "a";
    int32_t value = kHalf;
    CallBack(PATCH_MSG_FILE_PROGRESS, &value);
    EXPECT_EQ(List().lines, std::vector<std::string>{"a patch is 50 % complete."});
    EXPECT_EQ(List().selection, 0);
    EXPECT_EQ(Bar().position, 50);
}

TEST_F(EngineCallbackTest, AProgressEventReadsOnlyTheLastLineWhateverTheListLength) {
    for (int i = 0; i < 5000; ++i) {
        list.AppendLine("earlier line");
    }
    Run({Count(1), Start("a"), Progress(kHalf), Progress(kHalf)});
    EXPECT_EQ(controls.getLineCalls, 2);
}

} // namespace
