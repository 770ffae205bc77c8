// The queue of new versions waiting for their flush: a run that writes files
// faster than they are flushed waits for room instead of holding them all open.
#include "engine/FlushQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace enginetest {
namespace {

using engine::FsError;

// Files whose flushes wait until the test lets them go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int openFiles = 0;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return open; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
};

class GatedFile : public engine::File {
public:
    explicit GatedFile(Gate& gate) : gate_(gate) {
        const std::lock_guard<std::mutex> lock(gate_.mutex);
        ++gate_.openFiles;
    }
    FsError readAt(uint64_t, void*, std::size_t, std::size_t& got) override {
        got = 0;
        return FsError::none;
    }
    FsError writeAt(uint64_t, const void*, std::size_t) override { return FsError::none; }
    FsError size(uint64_t& bytes) override {
        bytes = 0;
        return FsError::none;
    }
    FsError sync() override {
        gate_.pass();
        return FsError::none;
    }
    FsError close() override {
        const std::lock_guard<std::mutex> lock(gate_.mutex);
        --gate_.openFiles;
        return FsError::none;
    }
    FsError setExecutable(bool) override { return FsError::none; }

private:
    Gate& gate_;
};

TEST(FlushQueueTest, FilesWaitingForTheirFlushAreBoundedAndRoomComesAsTheyGo) {
    Gate gate;
    engine::FlushQueue queue;
    std::size_t added = 0;
    // One is taken by each flushing thread and blocks there; the rest wait.
    // (A thread that starts late takes one more once the queue is full.)
    while (!queue.full() && added < 10 * engine::FlushQueue::kMaxWaiting) {
        queue.add(std::make_unique<GatedFile>(gate), "file" + std::to_string(added));
        ++added;
    }
    EXPECT_LE(added, engine::FlushQueue::kMaxWaiting + engine::FlushQueue::kMaxThreads);
    gate.release();
    queue.waitForRoom();
    EXPECT_FALSE(queue.full());
    std::string failed;
    EXPECT_EQ(queue.drain(failed), FsError::none);
    EXPECT_EQ(gate.openFiles, 0);
}

TEST(FlushQueueTest, AwaitingSomeFilesWaitsUntilTheyAreClosedButNotForTheOthers) {
    Gate held, free;
    free.release();
    engine::FlushQueue queue;
    queue.add(std::make_unique<GatedFile>(held), "held");
    std::string failed;
    // Released after the check, or after a while should the queue wait for
    // it where it must not (the check then fails).
    Gate checked;
    std::thread releaser([&] {
        std::unique_lock<std::mutex> lock(checked.mutex);
        checked.changed.wait_for(lock, std::chrono::seconds(5), [&] { return checked.open; });
        lock.unlock();
        held.release();
    });
    EXPECT_EQ(queue.await({"elsewhere"}, failed), FsError::none);
    {
        const std::lock_guard<std::mutex> lock(held.mutex);
        EXPECT_EQ(held.openFiles, 1);
    }
    checked.release();
    queue.add(std::make_unique<GatedFile>(free), "behind");
    EXPECT_EQ(queue.await({"behind", "held"}, failed), FsError::none);
    EXPECT_EQ(held.openFiles, 0);
    EXPECT_EQ(free.openFiles, 0);
    releaser.join();
    EXPECT_EQ(queue.drain(failed), FsError::none);
}

} // namespace
} // namespace enginetest
