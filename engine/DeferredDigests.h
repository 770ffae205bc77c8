#pragma once
// Digests of large old versions, computed while the run decodes. A file whose
// size is its old version's alone (and not the new version's) can only be
// that version or neither; the survey takes it to be the old one and leaves
// its digest to be checked here, on a thread of its own, while the new
// version is made from it. The run waits for the verdict before it keeps
// what it made, so a file that turns out to be neither is refused before
// anything in the product changes, with the same words as the survey's.
#include "engine/FileDigest.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace engine {

// Files from this size on are worth a digest on the side, whose thread takes
// 0.05-0.15 ms to start: sdboot's 0.14 MB image applies 0.2-0.3 ms sooner
// (of 3.7 ms), curl's 0.7 MB library 4 %.
constexpr uint64_t kDeferredDigestFrom = uint64_t{32} << 10;
// Each deferred file is held open until its digest is done: the rest of a
// large product's files are digested by the survey, as small ones are.
constexpr std::size_t kMaxDeferredDigests = 8;

class DeferredDigests {
public:
    struct Verdict {
        FsError error = FsError::none; // the file could not be read
        bool outOfMemory = false;      // nor digested
        bool matches = true;           // it holds the expected bytes
    };

    explicit DeferredDigests(DigestPool& pool) : pool_(pool) {}
    ~DeferredDigests();
    DeferredDigests(const DeferredDigests&) = delete;
    DeferredDigests& operator=(const DeferredDigests&) = delete;

    // `file`, opened by the survey, must hold `size` bytes of `expected`;
    // `entry` names the check. Only before start().
    void add(const PatchEntry* entry, std::unique_ptr<File> file, uint64_t size,
             const Digest& expected);
    // Digests the files in the order they were added, on a thread of its own;
    // without one, each when its verdict is asked for.
    void start();
    bool full() const { return checks_.size() >= kMaxDeferredDigests; }
    bool deferred(const PatchEntry* entry);
    // Waits for the verdict on a deferred entry.
    Verdict await(const PatchEntry* entry);

private:
    struct Check {
        const PatchEntry* entry = nullptr;
        std::unique_ptr<File> file;
        uint64_t size = 0;
        Digest expected{};
        bool done = false;
        Verdict verdict;
    };

    Check* find(const PatchEntry* entry);
    void check(Check& check);
    void run();

    DigestPool& pool_;
    // A deque, so that a check stays put while the thread works on it.
    std::deque<Check> checks_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace engine
