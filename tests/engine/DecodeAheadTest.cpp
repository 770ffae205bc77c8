// Small new versions made in memory ahead of the run: in bounded memory,
// each handed over whole, and what no thread made left to the run.
#include "engine/DecodeAhead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace enginetest {
namespace {

using engine::DecodeAhead;
using engine::PatchEntry;

std::vector<PatchEntry> Entries(std::size_t count, uint64_t size) {
    std::vector<PatchEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].path = "file" + std::to_string(i);
        entries[i].newSize = size;
    }
    return entries;
}

uint8_t Mark(const PatchEntry& entry) {
    return static_cast<uint8_t>(entry.path.back());
}

// Opens and makes files with the test's own functions.
struct Maker final : DecodeAhead::Maker {
    std::function<bool(const PatchEntry&)> open = [](const PatchEntry&) { return true; };
    std::function<bool(const PatchEntry&, std::vector<uint8_t>&)> makeInto;

    bool openOld(const PatchEntry& entry, std::unique_ptr<engine::File>&) override {
        return open(entry);
    }
    bool make(const PatchEntry& entry, engine::File*, std::vector<uint8_t>& made) override {
        return makeInto(entry, made);
    }
};

// A run slower than its threads never has more than the budget in memory,
// and gets each file as its thread made it.
TEST(DecodeAheadTest, FilesWaitInBoundedMemoryAndComeWhole) {
    const uint64_t size = uint64_t{3} << 20;
    std::vector<PatchEntry> entries = Entries(12, size);
    std::atomic<uint64_t> inMemory{0};
    std::atomic<uint64_t> most{0};
    Maker maker;
    maker.makeInto = [&](const PatchEntry& entry, std::vector<uint8_t>& made) {
        const uint64_t now = inMemory += size;
        uint64_t seen = most;
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        made.assign(static_cast<std::size_t>(size), Mark(entry));
        return true;
    };
    DecodeAhead ahead(maker);
    for (const PatchEntry& entry : entries)
        ahead.add(&entry);
    ahead.start();
    for (const PatchEntry& entry : entries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        // Counted out before the take, which lets the next one in.
        inMemory -= size;
        std::vector<uint8_t> made;
        ASSERT_TRUE(ahead.take(&entry, made)) << entry.path;
        EXPECT_EQ(made.size(), size);
        EXPECT_TRUE(std::all_of(made.begin(), made.end(), [&](uint8_t b) {
            return b == Mark(entry);
        })) << entry.path;
    }
    EXPECT_LE(most.load(), engine::kDecodeAheadBytes);
    EXPECT_GT(most.load(), size) << "the threads never ran ahead";
}

// A file no thread has started is made by the run itself, without waiting
// for the threads busy with others; one whose old version cannot be opened,
// or that comes out wrong, is left to the run's own decoding; after stop()
// every file is.
TEST(DecodeAheadTest, TheRunMakesWhatNoThreadStartedAndIsLeftWhatFails) {
    std::vector<PatchEntry> entries = Entries(DecodeAhead::kMaxThreads + 3, 1000);
    const PatchEntry& unopened = entries[0];
    const PatchEntry& wrong = entries[1];
    const PatchEntry& unstarted = entries.back();
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    std::set<const PatchEntry*> makes;
    Maker maker;
    maker.open = [&](const PatchEntry& entry) { return &entry != &unopened; };
    maker.makeInto = [&](const PatchEntry& entry, std::vector<uint8_t>& made) {
        std::unique_lock<std::mutex> lock(mutex);
        makes.insert(&entry);
        changed.notify_all();
        // Every thread is held on its first file until the test lets go.
        if (&entry != &unstarted)
            changed.wait(lock, [&] { return released; });
        made.assign(10, Mark(entry));
        return &entry != &wrong;
    };
    DecodeAhead ahead(maker);
    for (const PatchEntry& entry : entries)
        ahead.add(&entry);
    ahead.start();
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                     [&] { return makes.size() == DecodeAhead::kMaxThreads; }));
    }
    std::vector<uint8_t> made;
    EXPECT_TRUE(ahead.take(&unstarted, made));
    EXPECT_EQ(made, std::vector<uint8_t>(10, Mark(unstarted)));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    EXPECT_FALSE(ahead.take(&unopened, made));
    EXPECT_FALSE(ahead.take(&wrong, made));
    EXPECT_TRUE(ahead.take(&entries[2], made));
    EXPECT_EQ(made, std::vector<uint8_t>(10, Mark(entries[2])));
    ahead.stop();
    EXPECT_FALSE(ahead.take(&entries[3], made));
    EXPECT_EQ(makes.count(&unopened), 0u);
}

} // namespace
} // namespace enginetest
