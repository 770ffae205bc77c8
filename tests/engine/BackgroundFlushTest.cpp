// Flushing a file while it is written: the flushes run on a thread of their
// own, requests made meanwhile become one more flush, and a failure of any of
// them reaches the file's final flush, which the system would no longer tell.
#include "engine/fs/BackgroundFlush.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace enginetest {
namespace {

using engine::BackgroundFlush;
using engine::FsError;

// A flush that waits to be let go, and tells what it saw.
struct GatedFlushes {
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;
    std::vector<std::thread::id> threads;
    std::vector<FsError> results;

    FsError flush() {
        std::unique_lock<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        const int index = started++;
        changed.notify_all();
        changed.wait(lock, [&] { return released > index; });
        return index < static_cast<int>(results.size()) ? results[index] : FsError::none;
    }
    void awaitStarted(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started >= count; });
    }
    void release(int count) {
        const std::lock_guard<std::mutex> lock(mutex);
        released = count;
        changed.notify_all();
    }
};

TEST(BackgroundFlushTest, RequestsDuringAFlushBecomeOneMoreOnAnotherThread) {
    GatedFlushes flushes;
    BackgroundFlush flusher([&] { return flushes.flush(); });
    ASSERT_TRUE(flusher.request());
    flushes.awaitStarted(1);
    EXPECT_TRUE(flusher.request());
    EXPECT_TRUE(flusher.request());
    flushes.release(1);
    flushes.awaitStarted(2);
    flushes.release(2);
    EXPECT_EQ(flusher.finish(), FsError::none);
    EXPECT_EQ(flushes.started, 2);
    for (std::thread::id thread : flushes.threads)
        EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_FALSE(flusher.request()) << "a finished flusher starts nothing";
}

TEST(BackgroundFlushTest, TheFirstFailureOfAnyFlushIsWhatFinishReturns) {
    GatedFlushes flushes;
    flushes.results = {FsError::none, FsError::io, FsError::noSpace};
    BackgroundFlush flusher([&] { return flushes.flush(); });
    for (int flush = 1; flush <= 3; ++flush) {
        ASSERT_TRUE(flusher.request());
        flushes.awaitStarted(flush);
        flushes.release(flush);
    }
    EXPECT_EQ(flusher.finish(), FsError::io);
}

TEST(BackgroundFlushTest, FinishWaitsForTheFlushInProgress) {
    GatedFlushes flushes;
    BackgroundFlush flusher([&] { return flushes.flush(); });
    ASSERT_TRUE(flusher.request());
    flushes.awaitStarted(1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        flushes.release(1);
    });
    EXPECT_EQ(flusher.finish(), FsError::none);
    {
        const std::lock_guard<std::mutex> lock(flushes.mutex);
        EXPECT_EQ(flushes.released, 1) << "finish returned before the flush ended";
    }
    releaser.join();
}

} // namespace
} // namespace enginetest
