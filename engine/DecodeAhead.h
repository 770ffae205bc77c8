#pragma once
// Small new versions made in memory on threads of their own, ahead of the
// run, which writes each when its turn comes. A run of small files otherwise
// decodes one after the other, on its own thread, behind the prepare
// journal's flush: sdboot's four files took 3.5 ms so, of a 9 ms run.
//
// Only the run's thread works in the product's tree: it opens each old
// version for the threads, a few at a time, and they read it through that
// handle. A file no thread has started when the run comes to it is made the
// same way on the run's thread, so that a run does the same file operations
// however its threads were scheduled. A file that cannot be made so is made
// by the run as any other, which says why it fails; what comes out whole is
// the run's to check against its digest.
#include "engine/FileStreams.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

// The largest new version made ahead: one that a FileSink would not flush
// along the way, which a file written at once loses (curl's 0.7 MB library
// applied 0.7 ms slower made ahead, its whole flush left to the end).
constexpr uint64_t kDecodeAheadFileLimit = kStartSyncEvery;
// Fewer bytes to make ahead than this are made by the run: a thread takes
// it 0.05-0.15 ms to start, in which it decodes some tens of KiB itself.
constexpr uint64_t kDecodeAheadWorthFrom = uint64_t{32} << 10;
// The bytes that may wait in memory for the run at once.
constexpr uint64_t kDecodeAheadBytes = uint64_t{8} << 20;

class DecodeAhead {
public:
    // What the files are made with.
    class Maker {
    public:
        // Opens what `entry` is made from, on the run's thread: its old
        // version, or nothing for a file added.
        virtual bool openOld(const PatchEntry& entry, std::unique_ptr<File>& old) = 0;
        // Makes `entry`'s new version into `made`, on a thread of the
        // decoding ahead or the run's; true when it came out whole.
        virtual bool make(const PatchEntry& entry, File* old, std::vector<uint8_t>& made) = 0;

    protected:
        ~Maker() = default;
    };

    static constexpr std::size_t kMaxThreads = 3;
    // Old versions held open for the threads at once.
    static constexpr std::size_t kMaxOpen = 8;

    explicit DecodeAhead(Maker& maker) : maker_(maker) {}
    ~DecodeAhead() { stop(); }
    DecodeAhead(const DecodeAhead&) = delete;
    DecodeAhead& operator=(const DecodeAhead&) = delete;

    // Entries of one table in its order, as the run writes them (one out of
    // that order is left to the run); only before start().
    void add(const PatchEntry* entry);
    void start();
    // Whether take() would wait for a thread still making the entry.
    bool busyWith(const PatchEntry* entry);
    // The entry's new version into `made`: made ahead, or here where no
    // thread has started it. False where it cannot be made so.
    bool take(const PatchEntry* entry, std::vector<uint8_t>& made);
    // Waits for the files being made and drops the rest.
    void stop();

private:
    enum class State { queued, ready, making, made, failed, taken };
    struct Job {
        const PatchEntry* entry = nullptr;
        std::unique_ptr<File> old;
        std::vector<uint8_t> made;
        State state = State::queued;
    };

    Job* find(const PatchEntry* entry);
    // Opens the job's old version, or makes the job, called with the mutex
    // held, which they let go meanwhile.
    void open(Job& job, std::unique_lock<std::mutex>& lock);
    void make(Job& job, std::unique_lock<std::mutex>& lock);
    // Opens the next old versions while fewer than kMaxOpen jobs are open.
    void openMore(std::unique_lock<std::mutex>& lock);
    // Another thread, while the jobs would keep it busy; called with the
    // mutex held.
    void startThread();
    // The first job ready to make that fits the bytes left, or null.
    Job* nextToMake();
    void run();

    Maker& maker_;
    // Sorted by entry; no job is added or removed while threads run.
    std::vector<Job> jobs_;
    // The jobs before it are all taken: a product of 10,000 files is not
    // looked through for each file.
    std::size_t firstNotTaken_ = 0;
    std::size_t nextToOpen_ = 0;
    std::size_t openJobs_ = 0; // opened, and not taken yet
    uint64_t heldBytes_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

} // namespace engine
