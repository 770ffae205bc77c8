#pragma once
// Runs independent jobs of the builder (hashing, sketching files) on all
// cores. The file system must allow reads from several threads at once.
#include "engine/EngineResults.h"

#include <cstddef>
#include <functional>

namespace engine {

// Calls `job(i)` for every i below `count`, on several threads; the outcome
// is that of the first i (in order) that failed, or success.
Outcome ForEachInParallel(std::size_t count, const std::function<Outcome(std::size_t)>& job);

} // namespace engine
