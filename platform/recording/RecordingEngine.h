#pragma once
// The recording double of the patch engine, for native tests.
//
// Each apply call records its arguments, then plays the next scripted run: its
// events go one by one through the callback it was given, and its result is
// returned. A run is scripted with addRun, before the call:
//
//     platform::RecordingEngine engine;
//     engine.addRun({EngineEvent::value(PATCH_MSG_FILE_COUNT, 3),
//                    EngineEvent::text(PATCH_MSG_FILE_START, "a.dat"),
//                    EngineEvent::value(PATCH_MSG_FILE_PROGRESS, 16384),
//                    EngineEvent::null(PATCH_MSG_PATCH_FILE_STATUS)},
//                   PATCH_RESULT_OK);
//
// An apply call with no run left throws std::logic_error: a test says what the
// engine does on every call it expects.
#include "platform/EngineOps.h"
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

struct EngineEvent {
    int32_t code;
    // Null data, a pointer to a 32-bit value, or a NUL-terminated text.
    std::variant<std::monostate, int32_t, std::string> data;

    static EngineEvent null(int32_t code) { return {code, std::monostate{}}; }
    static EngineEvent value(int32_t code, int32_t value) { return {code, value}; }
    static EngineEvent text(int32_t code, std::string text) { return {code, std::move(text)}; }
};

struct EngineCall {
    std::string commandLine;
    PatchCallback callback;
    int32_t flags;
    std::vector<int32_t> callbackResults; // what the callback returned, per event played
};

class RecordingEngine : public EngineOps {
public:
    // Scripts the next apply call not yet scripted.
    void addRun(std::vector<EngineEvent> events, int32_t result);

    // Every apply call, in order; recorded before its first event.
    std::vector<EngineCall> calls;
    // Called after each event returns, with its index in the run.
    std::function<void(std::size_t eventIndex)> afterEvent;

    // Runs that no apply call has taken yet.
    std::size_t pendingRuns() const { return m_runs.size(); }

    int32_t apply(const char* commandLine, PatchCallback callback, int32_t flags) override;

private:
    struct Run {
        std::vector<EngineEvent> events;
        int32_t result;
    };
    std::deque<Run> m_runs;
};

} // namespace platform
