/*
 * Replays scripted patch runs in place of a real engine. apply logs the call, takes the oldest run
 * off the queue and passes its events through play to the callback, storing each answer with the
 * call. The answers do not steer the run: the remaining events play whatever the callback returns.
 */
#include "platform/recording/RecordingEngine.h"
#include <stdexcept>

namespace platform {

namespace {

int32_t play(const EngineEvent& event, PatchCallback callback) {
    if (const int32_t* value = std::get_if<int32_t>(&event.data)) {
        int32_t copy = *value; // the callback gets a pointer it may read
        return callback(event.code, &copy);
    }
    if (const std::string* text = std::get_if<std::string>(&event.data)) {
        std::string copy = *text;
        return callback(event.code, copy.data());
    }
    return callback(event.code, nullptr);
}

} // namespace

void RecordingEngine::addRun(std::vector<EngineEvent> events, int32_t result) {
    m_runs.push_back({std::move(events), result});
}

int32_t RecordingEngine::apply(const char* commandLine, PatchCallback callback, int32_t flags) {
    calls.push_back({commandLine ? commandLine : "", callback, flags, {}});
    if (m_runs.empty()) {
        throw std::logic_error("RecordingEngine: apply called without a scripted run");
    }
    const Run run = std::move(m_runs.front());
    m_runs.pop_front();
    // An index, not a reference: a callback or afterEvent that calls apply again grows calls and
    // may move its elements.
    const std::size_t callIndex = calls.size() - 1;
    for (std::size_t i = 0; i < run.events.size(); ++i) {
        const int32_t returned = play(run.events[i], callback);
        calls[callIndex].callbackResults.push_back(returned);
        if (afterEvent) {
            afterEvent(i);
        }
    }
    return run.result;
}

} // namespace platform
