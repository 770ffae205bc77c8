#pragma once
// The digests of new versions made in memory ahead of the run, checked on
// the digest pool after they are written: each check then runs while its
// file is flushed, instead of before it is written (sdboot's 0.14 MB image
// applied 0.2 ms sooner so). The run waits for every verdict before it
// commits.
#include "engine/FileDigest.h"
#include "engine/PatchFormat.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace engine {

class MadeVersionChecks {
public:
    explicit MadeVersionChecks(DigestPool& pool) : pool_(pool) {}
    // Waits for the checks still running: they hold this object's bytes.
    ~MadeVersionChecks();
    MadeVersionChecks(const MadeVersionChecks&) = delete;
    MadeVersionChecks& operator=(const MadeVersionChecks&) = delete;

    // Checks that `bytes` are `entry`'s new version.
    void add(const PatchEntry* entry, std::vector<uint8_t> bytes);
    // Waits for every check: the first entry added whose bytes are not its
    // new version, or nullptr.
    const PatchEntry* firstWrong();

private:
    struct Check {
        const PatchEntry* entry = nullptr;
        std::vector<uint8_t> bytes;
        bool right = false;
        bool done = false;
    };

    void run(Check& check);
    void waitForAll();

    DigestPool& pool_;
    std::mutex mutex_;
    std::condition_variable done_;
    // A deque, so that a check's place stays put while others are added.
    std::deque<Check> checks_;
};

} // namespace engine
