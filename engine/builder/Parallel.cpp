/*
 * Gives each job its own outcome slot, so threads share no element, then scans the slots in index
 * order once the workers are done.
 */
#include "engine/builder/Parallel.h"

#include "engine/delta/Workers.h"

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

namespace engine {

Outcome ForEachInParallel(std::size_t count, const std::function<Outcome(std::size_t)>& job) {
    std::vector<Outcome> outcomes(count);
    try {
        // hardware_concurrency() may return 0 when the core count is unknown; max keeps one
        // worker.
        delta::RunOnWorkers(std::max(std::thread::hardware_concurrency(), 1u), count,
                            [&](std::size_t i) { outcomes[i] = job(i); });
    } catch (const std::bad_alloc&) {
        return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to read the trees"};
    }
    for (const Outcome& outcome : outcomes) {
        if (!outcome.ok())
            return outcome;
    }
    return {};
}

} // namespace engine
