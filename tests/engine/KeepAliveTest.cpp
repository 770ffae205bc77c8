// The keep-alive of an apply run: in every phase the listener hears from the
// run at least every 100 ms, however slow the file system, and only ever on
// the thread that started the run.
#include "engine/KeepAlive.h"
#include "EngineTestSupport.h"
#include "engine/fs/CheckedTree.h"
#include "engine/fs/testing/FaultyFileSystem.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <ostream>
#include <thread>

namespace enginetest {
namespace {

using engine::FsError;

// A clock that moves only when the slow file system says time has passed.
struct FakeClock {
    std::atomic<uint64_t> now{1000};
    engine::MonotonicClock reader() {
        return [this] { return now.load(); };
    }
};

// What an operation costs on the slow file system, in fake milliseconds.
struct Costs {
    uint64_t patchReadPerMiB = 0;   // reading the patch file
    uint64_t productReadPerMiB = 0; // reading the product's files
    uint64_t writePerMiB = 0;
    uint64_t sync = 0;
    uint64_t rename = 0;
    uint64_t remove = 0;
};

uint64_t PerMiB(uint64_t costPerMiB, std::size_t bytes) {
    return costPerMiB * bytes / (1u << 20);
}

// Passes every operation to the system's file system, moving the fake clock
// by what it costs. Work the run hands to its worker thread waits, as it would
// in real time, until the run's thread has had its chance to speak: until the
// listener last heard from the run less than a keep-alive interval ago.
class SlowFileSystem : public engine::FileSystem {
public:
    SlowFileSystem(FakeClock& clock, Costs costs, std::string patchPath)
        : clock_(clock), costs_(costs), patchPath_(std::move(patchPath)) {}

    void listenWith(const std::atomic<uint64_t>& lastHeard) { lastHeard_ = &lastHeard; }

    void spend(uint64_t ms) {
        if (std::this_thread::get_id() == runThread_ || !lastHeard_) {
            clock_.now += ms;
            return;
        }
        // In real time, work off the run's thread overlaps with the run's
        // keep-alives and with other such work (a flush of the queue beside a
        // directory's flush). On the fake clock it takes turns, each begun and
        // ended only once the run has spoken within the interval, so that two
        // flushes in flight at once cannot add up to a silence no run could
        // have broken.
        std::lock_guard<std::mutex> turn(offRunThread_);
        waitForTheRun();
        clock_.now += ms;
        waitForTheRun();
    }
    const Costs& costs() const { return costs_; }

    FsError openRead(const std::string& path, std::unique_ptr<engine::File>& file) override {
        return wrap(inner_.openRead(path, file), file, path == patchPath_);
    }
    FsError openUpdate(const std::string& path, std::unique_ptr<engine::File>& file,
                       engine::NodeInfo& info) override {
        return wrap(inner_.openUpdate(path, file, info), file, false);
    }
    FsError create(const std::string& path, std::unique_ptr<engine::File>& file) override {
        return wrap(inner_.create(path, file), file, false);
    }
    FsError stat(const std::string& path, engine::NodeInfo& info) override {
        return inner_.stat(path, info);
    }
    FsError list(const std::string& directory, std::vector<engine::DirEntry>& entries) override {
        return inner_.list(directory, entries);
    }
    FsError makeDirectory(const std::string& path) override { return inner_.makeDirectory(path); }
    FsError removeDirectory(const std::string& path) override {
        spend(costs_.remove);
        return inner_.removeDirectory(path);
    }
    FsError rename(const std::string& from, const std::string& to) override {
        spend(costs_.rename);
        return inner_.rename(from, to);
    }
    FsError remove(const std::string& path) override {
        spend(costs_.remove);
        return inner_.remove(path);
    }
    FsError freeSpace(const std::string& path, uint64_t& bytes) override {
        return inner_.freeSpace(path, bytes);
    }
    FsError syncDirectory(const std::string& directory) override {
        spend(costs_.sync);
        return inner_.syncDirectory(directory);
    }
    FsError openTree(const std::string& directory,
                     std::unique_ptr<engine::DirectoryTree>& tree) override {
        return engine::OpenTreeThrough(*this, inner_, directory, tree);
    }

private:
    void waitForTheRun() {
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (clock_.now - *lastHeard_ >= engine::kKeepAliveIntervalMs &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    class SlowFile : public engine::File {
    public:
        SlowFile(std::unique_ptr<engine::File> inner, SlowFileSystem& fs, bool isPatch)
            : inner_(std::move(inner)), fs_(fs), isPatch_(isPatch) {}
        FsError readAt(uint64_t offset, void* buffer, std::size_t length,
                       std::size_t& got) override {
            const Costs& costs = fs_.costs();
            fs_.spend(PerMiB(isPatch_ ? costs.patchReadPerMiB : costs.productReadPerMiB, length));
            return inner_->readAt(offset, buffer, length, got);
        }
        FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
            fs_.spend(PerMiB(fs_.costs().writePerMiB, length));
            return inner_->writeAt(offset, data, length);
        }
        FsError size(uint64_t& bytes) override { return inner_->size(bytes); }
        FsError sync() override {
            fs_.spend(fs_.costs().sync);
            return inner_->sync();
        }
        FsError close() override { return inner_->close(); }
        FsError setExecutable(bool executable) override {
            return inner_->setExecutable(executable);
        }

    private:
        std::unique_ptr<engine::File> inner_;
        SlowFileSystem& fs_;
        bool isPatch_;
    };

    FsError wrap(FsError error, std::unique_ptr<engine::File>& file, bool isPatch) {
        if (error == FsError::none)
            file = std::make_unique<SlowFile>(std::move(file), *this, isPatch);
        return error;
    }

    engine::FileSystem& inner_ = engine::SystemFileSystem();
    FakeClock& clock_;
    Costs costs_;
    std::string patchPath_;
    std::thread::id runThread_ = std::this_thread::get_id();
    const std::atomic<uint64_t>* lastHeard_ = nullptr;
    std::mutex offRunThread_;
};

// The stretches of a run, told apart by its events.
enum Stretch {
    beforeCheck,    // recovery of an interrupted run, checking the patch file
    beforeCount,    // hashing the product's files
    writing,        // writing and flushing the new versions
    afterLastWrite, // committing and cleaning up
    stretchCount,
    anyStretch = stretchCount, // progress events alone may fill the silence
};

// Hears the events with the fake time, the longest silence between them and
// the keep-alives of each stretch.
struct TimingListener : engine::ApplyListener {
    explicit TimingListener(FakeClock& clock_) : clock(clock_), last(clock_.now.load()) {}

    void heard() {
        const uint64_t now = clock.now.load();
        longestGap = std::max(longestGap, now - last);
        last = now;
    }
    void patchFileChecked(bool) override {
        heard();
        stretch = beforeCount;
    }
    void fileCount(int32_t) override {
        heard();
        stretch = writing;
    }
    void fileStarted(const std::string&) override {
        heard();
        stretch = writing;
    }
    void fileProgress(int32_t value) override {
        heard();
        if (value == PATCH_PROGRESS_FULL)
            stretch = afterLastWrite;
    }
    void note(const std::string&) override { heard(); }
    void keepAlive() override {
        heard();
        ++keepAlives[stretch];
    }

    FakeClock& clock;
    std::atomic<uint64_t> last;
    uint64_t longestGap = 0;
    Stretch stretch = beforeCheck;
    int keepAlives[stretchCount] = {};
};

// Old and new trees whose run reads and writes megabytes: a large file with a
// few changed bytes, a large added file of random bytes (so the patch is
// large too), a removed file and a small changed one.
void MakeLargeTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    std::string large = RandomBytes(4u << 20, 21);
    WriteFile(oldRoot / "large.bin", large);
    large[1000] ^= 0x55;
    large[3u << 20] ^= 0x55;
    WriteFile(newRoot / "large.bin", large);
    WriteFile(newRoot / "added.bin", RandomBytes(4u << 20, 22));
    WriteFile(oldRoot / "gone.txt", "gone");
    WriteFile(oldRoot / "small.txt", "small, old");
    WriteFile(newRoot / "small.txt", "small, new");
}

struct SlowCase {
    const char* name;
    Costs costs;
    Stretch heardIn;
    bool interruptedBefore = false;
};

// Names the case in test listings.
void PrintTo(const SlowCase& slowCase, std::ostream* out) {
    *out << slowCase.name;
}

const SlowCase kSlowCases[] = {
    {"checking the patch file", {.patchReadPerMiB = 40}, beforeCheck},
    {"hashing the product's files", {.productReadPerMiB = 40}, beforeCount},
    {"writing", {.writePerMiB = 40}, anyStretch},
    {"flushing", {.sync = 40}, writing},
    {"committing", {.rename = 40}, afterLastWrite},
    {"cleaning up", {.remove = 40}, afterLastWrite},
    {"recovering an interrupted run", {.rename = 40, .remove = 40}, beforeCheck, true},
};

class KeepAliveTest : public PatchedProduct, public ::testing::WithParamInterface<SlowCase> {
protected:
    void SetUp() override { makeTrees(MakeLargeTrees); }

    // Leaves the product as a run interrupted at its last quarter leaves it.
    void interruptARun() {
        engine::FaultyFileSystem counting(engine::SystemFileSystem());
        RecordingListener quiet;
        ASSERT_TRUE(Apply(counting, product, patch, quiet).ok());
        resetProduct();
        engine::FaultyFileSystem crashing(engine::SystemFileSystem());
        crashing.crashAt(counting.operations() * 3 / 4);
        Apply(crashing, product, patch, quiet);
        ASSERT_TRUE(crashing.crashed());
    }
};

TEST_P(KeepAliveTest, TheListenerHearsFromTheRunAtLeastEvery100Ms) {
    if (GetParam().interruptedBefore) {
        ASSERT_NO_FATAL_FAILURE(interruptARun());
    }
    FakeClock clock;
    SlowFileSystem slow(clock, GetParam().costs, patch.string());
    TimingListener listener(clock);
    slow.listenWith(listener.last);

    engine::Outcome outcome =
        engine::ApplyPatch(slow, product.string(), patch.string(), listener, clock.reader());
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    listener.heard(); // the return counts as the last word
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
    EXPECT_LE(listener.longestGap, 100u);
    if (GetParam().heardIn != anyStretch) {
        EXPECT_GT(listener.keepAlives[GetParam().heardIn], 0) << "the slow stretch sent none";
    }
}

INSTANTIATE_TEST_SUITE_P(SlowStretches, KeepAliveTest, ::testing::ValuesIn(kSlowCases),
                         [](const ::testing::TestParamInfo<SlowCase>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// A flush cannot be split: it blocks for as long as the system takes. This
// one returns only once the run has sent three keep-alives meanwhile, or
// fails after ten seconds.
class BlockingSyncFileSystem : public engine::FileSystem {
public:
    explicit BlockingSyncFileSystem(std::atomic<int>& keepAlives) : keepAlives_(keepAlives) {}

    FsError openRead(const std::string& path, std::unique_ptr<engine::File>& file) override {
        return inner_.openRead(path, file);
    }
    FsError openUpdate(const std::string& path, std::unique_ptr<engine::File>& file,
                       engine::NodeInfo& info) override {
        return inner_.openUpdate(path, file, info);
    }
    FsError create(const std::string& path, std::unique_ptr<engine::File>& file) override {
        FsError error = inner_.create(path, file);
        if (error == FsError::none)
            file = std::make_unique<BlockingFile>(std::move(file), *this);
        return error;
    }
    FsError stat(const std::string& path, engine::NodeInfo& info) override {
        return inner_.stat(path, info);
    }
    FsError list(const std::string& directory, std::vector<engine::DirEntry>& entries) override {
        return inner_.list(directory, entries);
    }
    FsError makeDirectory(const std::string& path) override { return inner_.makeDirectory(path); }
    FsError removeDirectory(const std::string& path) override {
        return inner_.removeDirectory(path);
    }
    FsError rename(const std::string& from, const std::string& to) override {
        return inner_.rename(from, to);
    }
    FsError remove(const std::string& path) override { return inner_.remove(path); }
    FsError freeSpace(const std::string& path, uint64_t& bytes) override {
        return inner_.freeSpace(path, bytes);
    }
    FsError syncDirectory(const std::string& directory) override {
        return inner_.syncDirectory(directory);
    }
    FsError openTree(const std::string& directory,
                     std::unique_ptr<engine::DirectoryTree>& tree) override {
        return engine::OpenTreeThrough(*this, inner_, directory, tree);
    }

    // Counted by the flush threads, several at once.
    std::atomic<int> blockedSyncs{0};
    std::atomic<int> unblockedByKeepAlives{0};

private:
    class BlockingFile : public engine::File {
    public:
        BlockingFile(std::unique_ptr<engine::File> inner, BlockingSyncFileSystem& fs)
            : inner_(std::move(inner)), fs_(fs) {}
        FsError readAt(uint64_t offset, void* buffer, std::size_t length,
                       std::size_t& got) override {
            return inner_->readAt(offset, buffer, length, got);
        }
        FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
            return inner_->writeAt(offset, data, length);
        }
        FsError size(uint64_t& bytes) override { return inner_->size(bytes); }
        FsError sync() override {
            ++fs_.blockedSyncs;
            const int target = fs_.keepAlives_.load() + 3;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (fs_.keepAlives_.load() < target && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (fs_.keepAlives_.load() >= target)
                ++fs_.unblockedByKeepAlives;
            return inner_->sync();
        }
        FsError close() override { return inner_->close(); }
        FsError setExecutable(bool executable) override {
            return inner_->setExecutable(executable);
        }

    private:
        std::unique_ptr<engine::File> inner_;
        BlockingSyncFileSystem& fs_;
    };

    engine::FileSystem& inner_ = engine::SystemFileSystem();
    std::atomic<int>& keepAlives_;
};

struct ThreadCheckingListener : engine::ApplyListener {
    void keepAlive() override {
        if (std::this_thread::get_id() != runThread)
            ++offThread;
        ++keepAlives;
    }
    std::thread::id runThread = std::this_thread::get_id();
    std::atomic<int> keepAlives{0};
    int offThread = 0;
};

class FlushTest : public PatchedProduct {};

TEST_F(FlushTest, AFlushThatBlocksGoesOnWhileTheRunThreadSendsKeepAlives) {
    makeTrees(MakeSmallTrees);
    ThreadCheckingListener listener;
    BlockingSyncFileSystem blocking(listener.keepAlives);

    engine::Outcome outcome =
        engine::ApplyPatch(blocking, product.string(), patch.string(), listener);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_GT(blocking.blockedSyncs.load(), 0);
    EXPECT_EQ(blocking.unblockedByKeepAlives.load(), blocking.blockedSyncs.load());
    EXPECT_EQ(listener.offThread, 0);
}

// A caller that only shows progress has the run's slow calls (here, the
// flushes of the product's folders) made on its own thread, sparing two
// thread switches each; one that lives on the events has them made on a
// worker while keep-alives go out.
TEST_F(FlushTest, SlowCallsLeaveTheRunThreadOnlyForACallerThatLivesOnEvents) {
    makeTrees(MakeSmallTrees);
    struct Caller : engine::ApplyListener {
        explicit Caller(bool lives) : lives_(lives) {}
        bool livesOnEvents() const override { return lives_; }
        bool lives_;
    };
    for (bool lives : {true, false}) {
        SCOPED_TRACE(lives ? "lives on events" : "only shows progress");
        resetProduct();
        engine::FaultyFileSystem system(engine::SystemFileSystem());
        const std::thread::id runThread = std::this_thread::get_id();
        int onRunThread = 0, elsewhere = 0;
        system.observe([&](const engine::FsOperation& op) {
            if (op.name == "syncDirectory")
                ++(std::this_thread::get_id() == runThread ? onRunThread : elsewhere);
        });
        Caller caller(lives);
        ASSERT_TRUE(engine::ApplyPatch(system, product.string(), patch.string(), caller).ok());
        EXPECT_GT(onRunThread + elsewhere, 0);
        EXPECT_EQ(onRunThread, lives ? 0 : onRunThread + elsewhere);
    }
}

} // namespace
} // namespace enginetest
