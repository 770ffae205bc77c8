// The engine callback through the recording doubles: list lines, the bar's
// position and the status line, for events played as the engine plays them.
#include "patching/EngineCallback.h"
#include "DoublesFixture.h"
#include "platform/WindowsValues.h"
#include <cctype>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::EngineEvent;

// Plays engine events into `CallBack` and checks the lines, bar position and status text that
// reach the recording controls. `Count`, `Start` and `Progress` build the events, `Run` queues
// them and lets the engine double deliver them, and `FinishProgressDisplay` then shows whatever is
// still waiting. The callback finds its controls, the current file and its counters in globals,
// which the fixture must set before any event. The later tests move the clock double between
// events and compare a display refreshed in ticks with one refreshed at every event.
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
    // The base goes first because it installs the doubles and sets the three control pointers to
    // null. The line added at the end is the one the list starts with, so line counts and indexes
    // in the tests include it.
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
    // The display is finished while the control pointers and the doubles are still in place, since
    // the base then clears both. This also covers runs that an exception ended before `Run`
    // reached its own `FinishProgressDisplay`.
    void TearDown() override {
        FinishProgressDisplay(); // nothing of this test's display is left for the next
        DoublesFixture::TearDown();
    }

    // Plays `events` as one engine run, started and ended the way the patch run does.
    void Run(std::vector<EngineEvent> events) {
        // Only the count of started files is cleared here. The total and the current file name
        // carry over from an earlier `Run` until events replace them.
        g_nFilesStarted = 0;
        engine.addRun(std::move(events), PATCH_RESULT_OK);
        engine.apply("C:\\QUORLIND qrl1_1.rtp", CallBack, 1);
        FinishProgressDisplay();
    }

    platform::RecordingControls::Window& List() { return controls.window(list.m_hWnd); }
    platform::RecordingControls::Window& Bar() { return controls.window(bar.m_hWnd); }
    platform::RecordingControls::Window& Status() { return controls.window(status.m_hWnd); }
    // Needs a list with at least one line, because `back()` on an empty vector is undefined.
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

// The overall figure is (started - 1) * 100 / total plus percentage / total, each division
// truncated by itself. The second of 3 files at 50 % gives 100 / 3 + 50 / 3 = 33 + 16 = 49, not
// 50. Before any start the first part is -100 / 3 = -33, and a fifth start of 3 gives 400 / 3 +
// 100 / 3 = 133 + 33 = 166: neither end is clamped.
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
    // The line begins with a space because the current file name in front of it is empty.
    EXPECT_EQ(LastLine(), " patch is 0 % complete.");
}

TEST_F(EngineCallbackTest, SecondRunCountsItsFilesFromTheFirstAgain) {
    Run({Count(3), Start("a"), Start("b"), Start("c"), Progress(PATCH_PROGRESS_FULL)});
    Run({Count(2), Start("a"), Progress(kHalf)});
    // The first of 2 files at 50 % gives 0 + 50 / 2 = 25. With the three starts of the first run
    // still counted, it would be 300 / 2 + 25 = 175.
    EXPECT_EQ(Bar().position, 25);
}

struct PercentageCase {
    int32_t value;
    bool passes;
    int percentage;
};

// The percentage is value * 100 / 32768, truncated toward zero: 327 gives 0.998 and so 0, 328
// gives 1, and 33096 gives 101 and is refused. Values from -327 to -1 truncate to 0 and pass,
// while -328 gives -1. The two extremes need a product wider than 32 bits: wrapped, INT32_MAX *
// 100 becomes -100 and INT32_MIN * 100 becomes 0, and both would then pass as 0 %.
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
        // A refused value leaves no trace at all: the start line is still the last one, and
        // neither bar nor status is touched.
        EXPECT_EQ(LastLine(), "Patching file.dat ...");
        EXPECT_EQ(Bar().positionUpdates, 0);
        EXPECT_EQ(Status().textUpdates, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FilePercentageTest, ::testing::ValuesIn(kPercentageCases));

TEST_F(EngineCallbackTest, RepeatedPercentageAddsOneLineAndChangesNothingElse) {
    Run({Count(2), Start("a.dat"), Progress(kHalf), Progress(kHalf + 1)});
    // The four lines are the initial one, the count, the start and a single 50 % line. `kHalf + 1`
    // also truncates to 50, so its text equals the last line and the event is dropped.
    EXPECT_EQ(List().lines.size(), 4u);
    EXPECT_EQ(Bar().positionUpdates, 1);
    EXPECT_EQ(Status().textUpdates, 1);
}

TEST_F(EngineCallbackTest, LastLineDifferingOnlyInLetterCaseIsADuplicate) {
    Run({Count(1), Start("file.dat")});
    // This line takes the place of the last line that the next progress event is compared with.
    // The earlier `Run` has already set the file name and the total that the direct call relies
    // on.
    list.AppendLine("FILE.DAT PATCH IS 50 % COMPLETE.");
    const std::size_t lines = List().lines.size();
    // `kHalf` is a constant, so this cast holds only as long as the callback reads the value and
    // does not write to it.
    CallBack(PATCH_MSG_FILE_PROGRESS, const_cast<int32_t*>(&kHalf));
    EXPECT_EQ(List().lines.size(), lines);
    EXPECT_EQ(Bar().positionUpdates, 0);
}

TEST_F(EngineCallbackTest, OnlyLettersAToZMatchAcrossCase) {
    // 0xC9 and 0xE9 are E acute in the two cases of the ANSI code page.
    Run({Count(1), Start("\xE9.dat")});
    list.AppendLine("\xC9.dat patch is 50 % complete.");
    CallBack(PATCH_MSG_FILE_PROGRESS, const_cast<int32_t*>(&kHalf));
    // The two names differ in a byte outside A to Z, so the lines count as different and the new
    // one is added.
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
        // A null pointer is meaningful here: with PATCH_MSG_PATCH_FILE_STATUS it means an invalid
        // patch file and ends the process, so this table gives that code a non-null one. For the
        // progress, count and start codes null means there is nothing to read, and the event is
        // ignored.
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
    // Gives the globals and the list known values that are not their defaults, so that a case
    // which resets them is noticed as well.
    Run({Count(2), Start("a.dat")});
    const auto lines = List().lines;
    for (const Case& c : cases) {
        // Cleared for each case, so that the check below sees exactly one pump per event, even for
        // codes without effect.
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
    // The 25 waiting messages go out as 10, 10 and 5. The list holds 1, 2 and 3 lines at the three
    // pumps, which shows that each pump comes before its own event adds a line.
    EXPECT_EQ(controls.pumpLimits, (std::vector<int>{10, 10, 10}));
    EXPECT_EQ(controls.dispatchedMessages, 25);
    EXPECT_EQ(linesAtPump, (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(engine.calls.back().callbackResults,
              (std::vector<int32_t>{PATCH_MSG_FILE_COUNT, PATCH_MSG_FILE_START,
                                    PATCH_MSG_FILE_PROGRESS}));
}

class AbortTest : public EngineCallbackTest, public ::testing::WithParamInterface<int> {};

TEST_P(AbortTest, InvalidPatchFileShowsTheAbortBoxAndExitsWithMinusOneHoweverClosed) {
    // Differs in case from the name the fixture sets, so the caption check proves that the box
    // takes its caption from the application's name.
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

// Covers a total that was never set and one that was set to 0. The overall figure would divide by
// zero in both, so the bar and the status are left alone while the progress line is still added
// and selected.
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
    // Refers into the list's own vector, so it must not be used after another line is added, which
    // may move the strings.
    const std::string& startLine = List().lines[List().lines.size() - 2];
    EXPECT_EQ(startLine, "Patching " + std::string(250, 'n'));
    // A line holds at most 259 characters. The ending " patch is 50 % complete." takes 24 and
    // leaves 235 for the name; with 100 % it takes 25 and leaves 234. Cutting the name and not the
    // ending keeps lines for different percentages different. Otherwise they would count as
    // repeats and the bar would stop.
    EXPECT_EQ(LastLine(), std::string(235, 'n') + " patch is 50 % complete.");
    EXPECT_EQ(LastLine().size(), 259u);

    int32_t full = PATCH_PROGRESS_FULL;
    CallBack(PATCH_MSG_FILE_PROGRESS, &full);
    EXPECT_EQ(LastLine(), std::string(234, 'n') + " patch is 100 % complete.");
    // The run before ended with `FinishProgressDisplay`, so this event shows at once, without
    // another flush.
    EXPECT_EQ(Bar().position, 100);
    EXPECT_EQ(g_strCurrentFile.GetLength(), 300) << "the current file keeps its whole name";
}

TEST_F(EngineCallbackTest, LastLineLongerThanTheBufferIsReadCut) {
    list.AppendLine(std::string(1000, 'x').c_str());
    Run({Count(1), Start("a"), Progress(0)});
    // Only this long line is the last one when a progress event arrives; the first is followed by
    // the count and start lines.
    list.AppendLine(std::string(1000, 'y').c_str());
    int32_t value = 0;
    CallBack(PATCH_MSG_FILE_PROGRESS, &value);
    EXPECT_EQ(LastLine(), "a patch is 0 % complete.");
}

TEST_F(EngineCallbackTest, EmptyListComparesAgainstAnEmptyLine) {
    controls.window(list.m_hWnd).lines.clear();
    // The state is set by hand because a count or start event would add a line, and the list has
    // to be empty when the progress event reads it.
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
    // One read for each of the two progress events. The repeated one needs its read too, to be
    // recognised as a repeat, while count and start events read nothing.
    EXPECT_EQ(controls.getLineCalls, 2);
}

// The progress display in ticks: events played with the time that passes
// before each, against the same events one tick apart, where every event
// shows at once as it comes.
struct TimedEvent {
    uint32_t msBefore;
    EngineEvent event;
};

struct TickScript {
    const char* name;
    std::vector<TimedEvent> events;
    // The wrap script starts 256 ms before the 32-bit clock returns to 0. At 9 ms per event it
    // passes that point at its 29th event, 261 ms in.
    uint32_t clockStart = 0;
};

// Names the script in test listings.
void PrintTo(const TickScript& script, std::ostream* out) {
    *out << script.name;
}

// What the display shows after an event.
struct Shown {
    std::vector<std::string> lines;
    int selection;
    int position;
    std::string status;
    // False while added lines are waiting to be painted.
    bool redraw;
    // This counter and `positionUpdates` belong to the control doubles; the tick test compares
    // them between events to find out when the display was refreshed.
    int repaints;
    int positionUpdates;
    uint32_t time;
};

std::vector<TimedEvent> Spaced(uint32_t msBefore, std::vector<EngineEvent> events) {
    std::vector<TimedEvent> timed;
    for (EngineEvent& event : events) {
        timed.push_back({msBefore, std::move(event)});
    }
    return timed;
}

// Two files, each from 0 to full in `steps` events.
std::vector<TimedEvent> TwoFileSweep(uint32_t msBefore, int steps) {
    std::vector<EngineEvent> events = {Count(2)};
    for (const char* file : {"a.dat", "b.dat"}) {
        events.push_back(Start(file));
        for (int i = 0; i <= steps; ++i) {
            // With 100 steps the first value is 32768 / 100 = 327, which is still 0 %, so the
            // sweep contains repeated percentages as well as new ones.
            events.push_back(Progress(PATCH_PROGRESS_FULL * i / steps));
        }
    }
    return Spaced(msBefore, std::move(events));
}

std::vector<TimedEvent> Concat(std::vector<TimedEvent> a, const std::vector<TimedEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const TickScript kTickScripts[] = {
    {"a burst within one tick", TwoFileSweep(0, 100)},
    {"events 7 ms apart", TwoFileSweep(7, 100)},
    {"events 40 ms apart", TwoFileSweep(40, 20)},
    {"events a tick apart", TwoFileSweep(kProgressTickMs, 10)},
    {"a start line after the last progress line",
     Spaced(3, {Count(2), Start("a.dat"), Progress(kHalf), Start("b.dat")})},
    {"silent events after the last line carry its tick",
     Concat(Spaced(1, {Count(1), Start("a.dat"), Progress(0), Progress(kHalf)}),
            Spaced(60, {EngineEvent::null(15), EngineEvent::null(8), EngineEvent::null(15)}))},
    {"repeated and out-of-range values",
     Spaced(30, {Count(1), Start("a.dat"), Progress(kHalf), Progress(kHalf), Progress(-400),
                 Progress(40000), Progress(kHalf + 1), Progress(PATCH_PROGRESS_FULL)})},
    {"no total", Spaced(20, {Start("a.dat"), Progress(0), Progress(kHalf)})},
    {"across the clock's wrap", TwoFileSweep(9, 50), 0xFFFFFF00u},
};

class ProgressTickTest : public EngineCallbackTest,
                         public ::testing::WithParamInterface<TickScript> {
protected:
    // Plays the script on a fresh display, each event after its time
    // (`perEvent`: a whole tick before every event instead); what is shown
    // after each event, and at last after the run's last tick.
    std::vector<Shown> Play(bool perEvent) {
        // New windows start with no lines and zeroed counters, so the second play in a test sees
        // nothing of the first. The global pointers still lead to the same three control objects,
        // now attached to the new windows.
        list.Attach(controls.createWindow(1005));
        bar.Attach(controls.createWindow(1000));
        status.Attach(controls.createWindow(1002));
        list.AddLine("Press 'Apply Patch' to start patch.");
        g_strCurrentFile.Empty();
        g_nTotalFiles = 0;
        g_nFilesStarted = 0;
        clock.now = GetParam().clockStart;

        const std::vector<TimedEvent>& script = GetParam().events;
        std::vector<EngineEvent> events;
        for (const TimedEvent& timed : script) {
            events.push_back(timed.event);
        }
        std::vector<Shown> shown;
        // The wait before the first event has to pass here, because the hook below runs only after
        // an event. The hook records the display first and then advances the clock for the next
        // event, so each record carries the time of its own event.
        clock.advance(perEvent ? kProgressTickMs : script[0].msBefore);
        engine.afterEvent = [&](std::size_t index) {
            shown.push_back(Now());
            if (index + 1 < script.size()) {
                clock.advance(perEvent ? kProgressTickMs : script[index + 1].msBefore);
            }
        };
        engine.addRun(std::move(events), PATCH_RESULT_OK);
        engine.apply("C:\\QUORLIND qrl1_1.rtp", CallBack, 1);
        // The hook refers to local variables of this function and must be gone before they are.
        engine.afterEvent = nullptr;
        FinishProgressDisplay();
        // One record more than there are events: the display after the final flush.
        shown.push_back(Now());
        return shown;
    }

    Shown Now() {
        // The values are matched to the members of `Shown` by position, so their order must follow
        // the declaration.
        return {List().lines,  List().selection, Bar().position,        Status().text,
                List().redraw, List().repaints,  Bar().positionUpdates, clock.now};
    }
};

TEST_P(ProgressTickTest, AddsEveryLineAtOnceShowsTheRestInTicksAndEndsAsPerEvent) {
    const std::vector<Shown> perEvent = Play(true);
    const std::vector<Shown> ticked = Play(false);
    ASSERT_EQ(ticked.size(), perEvent.size());

    const Shown* lastTick = nullptr;
    // The state of a fresh display, which the first event is compared with: the initial line, no
    // selection, bar at 0, an empty status and painting on.
    Shown before = {{"Press 'Apply Patch' to start patch."}, -1, 0, "", true, 0, 0, 0};
    // Stops before the last record, which comes from the flush and not from an event; it is
    // checked after the loop.
    for (std::size_t i = 0; i + 1 < ticked.size(); ++i) {
        SCOPED_TRACE("after event " + std::to_string(i));
        const Shown& now = ticked[i];
        EXPECT_EQ(now.lines, perEvent[i].lines) << "every line is added as its event comes";
        // A tick cannot be observed directly, so it is recognised by what it changes: a repaint, a
        // bar update or a moved selection. A tick with nothing to show therefore lands in the
        // other branch.
        const bool tick = now.repaints != before.repaints ||
                          now.positionUpdates != before.positionUpdates ||
                          now.selection != before.selection;
        if (tick) {
            EXPECT_EQ(now.selection, perEvent[i].selection);
            EXPECT_EQ(now.position, perEvent[i].position);
            EXPECT_EQ(now.status, perEvent[i].status);
            if (lastTick) {
                // Unsigned subtraction stays right when the clock wraps: from 0xFFFFFFF0 to 0x10
                // it gives 32.
                EXPECT_GE(now.time - lastTick->time, kProgressTickMs) << "ticks too close";
            }
            lastTick = &now;
        } else {
            EXPECT_EQ(now.status, before.status);
            EXPECT_EQ(now.position, before.position);
            if (!lastTick || now.time - lastTick->time >= kProgressTickMs) {
                // A tick was due: it had nothing to show.
                EXPECT_EQ(now.selection, perEvent[i].selection);
                EXPECT_EQ(now.status, perEvent[i].status);
                EXPECT_TRUE(now.redraw);
            }
        }
        // Lines added since the last tick wait unpainted.
        const std::size_t shownLines = lastTick ? lastTick->lines.size() : 1;
        // Painting must be off exactly while lines added since the last tick are waiting. After a
        // tick `lastTick` is this very record, so painting must be on again.
        EXPECT_EQ(now.redraw, now.lines.size() == shownLines);
        before = now;
    }

    // Repaints and bar updates are left out of this comparison, since ticks merge several events
    // into one refresh; only the final contents must agree.
    const Shown& end = ticked.back();
    const Shown& endPerEvent = perEvent.back();
    EXPECT_EQ(end.lines, endPerEvent.lines);
    EXPECT_EQ(end.selection, endPerEvent.selection);
    EXPECT_EQ(end.position, endPerEvent.position);
    EXPECT_EQ(end.status, endPerEvent.status);
    EXPECT_TRUE(end.redraw) << "the list paints again after the run";
}

INSTANTIATE_TEST_SUITE_P(Scripts, ProgressTickTest, ::testing::ValuesIn(kTickScripts),
                         [](const ::testing::TestParamInfo<TickScript>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c; ++c) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so script names must also stay distinct after the
                                 // replacement. The cast keeps negative `char` values away from
                                 // `isalnum`, where they are undefined.
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             }
                             return name;
                         });

TEST_F(EngineCallbackTest, AbortBoxComesAfterTheLastTick) {
    // These checks run inside the callback while the box is up. The start line and both progress
    // lines were still waiting for a tick, so they pass only if the callback flushes the display
    // before it shows the box.
    controls.onMessageBox = [&](const platform::MessageBoxRecord&) {
        EXPECT_EQ(LastLine(), "a.dat patch is 50 % complete.");
        EXPECT_EQ(List().selection, static_cast<int>(List().lines.size()) - 1);
        EXPECT_TRUE(List().redraw);
        EXPECT_EQ(Bar().position, 50);
        EXPECT_EQ(Status().text, "Patch process is 50 % complete.");
        return IDOK;
    };
    // The clock stands still: only the first event ticks by itself.
    EXPECT_THROW(Run({Count(1), Start("a.dat"), Progress(0), Progress(kHalf),
                      EngineEvent::null(PATCH_MSG_PATCH_FILE_STATUS)}),
                 platform::ProcessExited);
    EXPECT_EQ(controls.messageBoxes.size(), 1u);
}

} // namespace
