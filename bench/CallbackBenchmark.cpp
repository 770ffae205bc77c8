// Cost of one engine event in the callback, through the recording doubles.
//
//   ProgressSweep                one file's progress from 0 to full in small steps,
//                                as the engine reports it: mostly repeated percentages
//   NewLine/<lines>              every event adds a line (bar and status updated),
//                                starting from a list of <lines> lines
//   RepeatedPercentage/<lines>   every event repeats the last line and is dropped
//
// The per-event cost must not depend on <lines>: only the last line is read.
#include "patching/EngineCallback.h"
#include "platform/Services.h"
#include "platform/recording/RecordingClock.h"
#include "platform/recording/RecordingControls.h"
#include "platform/recording/RecordingResources.h"
#include <benchmark/benchmark.h>
#include <memory>

namespace {

constexpr int64_t kEvents = 1'000'000;

// The main dialog's controls on the doubles, published to the progress state.
class Dialog {
public:
    explicit Dialog(int64_t lines) {
        platform::services().controls = &m_controls;
        platform::services().clock = &m_clock;
        platform::services().resources = &m_resources;
        m_list.Attach(m_controls.createWindow(1005));
        m_bar.Attach(m_controls.createWindow(1000));
        m_status.Attach(m_controls.createWindow(1002));
        g_pMessageList = &m_list;
        g_pProgressBar = &m_bar;
        g_pStatusLine = &m_status;
        for (int64_t i = 0; i < lines; ++i) {
            m_list.AppendLine("an earlier line of the message list");
        }
        int32_t files = 1;
        CallBack(PATCH_MSG_FILE_COUNT, &files);
        g_nFilesStarted = 0;
        char name[] = "QUORLIND.EXE";
        CallBack(PATCH_MSG_FILE_START, name);
    }
    ~Dialog() {
        g_pMessageList = nullptr;
        g_pProgressBar = nullptr;
        g_pStatusLine = nullptr;
        platform::services() = {};
    }

private:
    platform::RecordingClock m_clock;
    platform::RecordingControls m_controls;
    platform::RecordingResources m_resources;
    CListBox m_list;
    CProgressCtrl m_bar;
    CStatic m_status;
};

void ProgressSweep(benchmark::State& state) {
    Dialog dialog(1);
    int32_t value = 0;
    for (auto _ : state) {
        value = (value + 7) % (PATCH_PROGRESS_FULL + 1);
        benchmark::DoNotOptimize(CallBack(PATCH_MSG_FILE_PROGRESS, &value));
    }
    state.SetItemsProcessed(state.iterations());
}

void NewLine(benchmark::State& state) {
    Dialog dialog(state.range(0));
    int32_t value = 0;
    for (auto _ : state) {
        value = value == 0 ? 400 : 0; // 0 % and 1 % in turn: each a new line
        benchmark::DoNotOptimize(CallBack(PATCH_MSG_FILE_PROGRESS, &value));
    }
    state.SetItemsProcessed(state.iterations());
}

void RepeatedPercentage(benchmark::State& state) {
    Dialog dialog(state.range(0));
    int32_t value = 400;
    CallBack(PATCH_MSG_FILE_PROGRESS, &value);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CallBack(PATCH_MSG_FILE_PROGRESS, &value));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ProgressSweep)->Iterations(kEvents)->Unit(benchmark::kNanosecond);
BENCHMARK(NewLine)->Arg(10)->Arg(100'000)->Iterations(kEvents)->Unit(benchmark::kNanosecond);
BENCHMARK(RepeatedPercentage)
    ->Arg(10)
    ->Arg(100'000)
    ->Iterations(kEvents)
    ->Unit(benchmark::kNanosecond);

} // namespace
