#include "engine/builder/Parallel.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace engine {

Outcome ForEachInParallel(std::size_t count, const std::function<Outcome(std::size_t)>& job) {
    std::vector<Outcome> outcomes(count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> outOfMemory{false};
    auto work = [&] {
        try {
            for (std::size_t i = next++; i < count; i = next++)
                outcomes[i] = job(i);
        } catch (const std::bad_alloc&) {
            outOfMemory = true;
            next = count;
        }
    };
    const std::size_t threads =
        std::min<std::size_t>(std::max(std::thread::hardware_concurrency(), 1u), count);
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < threads)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the ones there share the jobs.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (outOfMemory)
        return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to read the trees"};
    for (const Outcome& outcome : outcomes) {
        if (!outcome.ok())
            return outcome;
    }
    return {};
}

} // namespace engine
