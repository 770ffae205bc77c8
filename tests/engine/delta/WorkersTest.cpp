#include "engine/delta/Workers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <thread>
#include <vector>

namespace delta::test {
namespace {

const std::size_t kCores = std::max(std::thread::hardware_concurrency(), 1u);

// Work nested three deep, wider at each level than there are cores: every
// worker can be waiting on work of its own, which its caller then does.
TEST(Workers, NestedWorkIsEachDoneOnceWithoutWaitingForItself) {
    const std::size_t wide = 2 * kCores;
    std::vector<std::atomic<int>> done(wide * wide * wide);
    RunOnWorkers(wide, wide, [&](std::size_t a) {
        RunOnWorkers(wide, wide, [&](std::size_t b) {
            std::vector<Background> packing;
            for (std::size_t c = 0; c < wide; ++c) {
                packing.emplace_back([&done, i = (a * wide + b) * wide + c] { ++done[i]; });
            }
            for (Background& job : packing) {
                job.wait();
            }
        });
    });
    for (const std::atomic<int>& count : done) {
        ASSERT_EQ(count, 1);
    }
}

TEST(Workers, RunningOutOfMemoryReachesTheCaller) {
    EXPECT_THROW(RunOnWorkers(kCores, 1000,
                              [](std::size_t i) {
                                  if (i == 3) {
                                      throw std::bad_alloc();
                                  }
                              }),
                 std::bad_alloc);

    Background failing([] { throw std::bad_alloc(); });
    EXPECT_THROW(failing.wait(), std::bad_alloc);
}

// The owner's data must outlive the work even where the owner never waits,
// as when a writer gives up on another failure.
TEST(Workers, BackgroundWorkEndsBeforeItsOwnerGoesAway) {
    for (int round = 0; round < 100; ++round) {
        std::vector<int> made;
        {
            Background filling([&made] {
                for (int i = 0; i < 1000; ++i) {
                    made.push_back(i);
                }
            });
        }
        ASSERT_EQ(made.size(), 1000u);
    }
}

} // namespace
} // namespace delta::test
