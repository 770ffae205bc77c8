#pragma once
// The digest the patch format records for a file, and for the patch file
// itself: SHA-256 over the file's size (8 bytes, little-endian) followed by
// the SHA-256 of each segment of kDigestSegmentSize bytes, in order (the last
// one shorter, none for an empty file). Each segment is hashed on its own, so
// that one file is digested on all cores: the caller reads or writes the
// bytes, a DigestPool's workers hash the segments.
#include "engine/Sha256.h"
#include "engine/fs/FileSystem.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

constexpr std::size_t kDigestSegmentSize = std::size_t{1} << 20;

// Worker threads from the hardware, at most 8: each keeps a segment in
// memory, and beyond that the reading, not the hashing, sets the pace.
std::size_t DefaultDigestThreads();

// Threads that hash segments for any number of digests. They start one at a
// time, when a segment waits and every worker is busy, up to `threads`; with
// none (0, or the system would not start one) jobs run on the caller's thread.
class DigestPool {
public:
    explicit DigestPool(std::size_t threads = DefaultDigestThreads());
    ~DigestPool();
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;

    std::size_t threads() const { return maxThreads_; }
    void run(std::function<void()> job);

    // Segment buffers, kept for the next digest: the digests of a run then
    // share one set, whichever thread they run on.
    std::unique_ptr<uint8_t[]> takeBuffer();
    void giveBack(std::unique_ptr<uint8_t[]> buffer);
    // Frees the buffers kept, once the digests that needed many at once are
    // done.
    void releaseBuffers();

private:
    void work();

    std::size_t maxThreads_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> workers_;
    std::vector<std::unique_ptr<uint8_t[]>> buffers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The digest of a stream of bytes fed in order. Each full segment goes to the
// pool while the caller goes on; it holds at most one segment more than the
// pool has threads.
class FileDigester {
public:
    // Work on a segment's bytes beside its hashing, on the same thread,
    // before the segment is filled again: the bytes of one file are then
    // looked at on all cores while the caller reads.
    using SegmentTask = std::function<void(const uint8_t* bytes, std::size_t length)>;

    explicit FileDigester(DigestPool& pool, SegmentTask alsoOnEachSegment = {});
    ~FileDigester();
    FileDigester(const FileDigester&) = delete;
    FileDigester& operator=(const FileDigester&) = delete;

    void update(const void* data, std::size_t length);
    // The rest of the segment being filled, for a reader to fill in place:
    // `room()` bytes at `space()`, then `filled()` with what it put there.
    uint8_t* space();
    std::size_t room() const;
    void filled(std::size_t length);
    // The bytes the next digest will be fed in all, where the caller knows:
    // a first segment that has them all is left to finish(), on the
    // caller's thread, which would only wait for the pool's meanwhile.
    void expect(uint64_t size) { expected_ = size; }
    // The digest of everything fed since the last one.
    Digest finish();

private:
    // A file's first segment is hashed as it fills (without a task on each
    // segment), on the pool, once this much of it waits: the digest of a
    // file under a segment is then mostly done when its last byte comes
    // (curl's 0.7 MB library applies 6 % faster). Later segments are hashed
    // once full while the next one fills: hashing them ahead too only made
    // more trips to the pool.
    static constexpr std::size_t kHashAheadBytes = std::size_t{64} << 10;

    struct Segment {
        std::unique_ptr<uint8_t[]> bytes;
        std::size_t length = 0;
        bool hashing = false; // full, and not free until its digest is in
        // Hashing ahead: its first `hashed` bytes are in `running`, which a
        // job of the pool feeds while `ahead`.
        std::unique_ptr<Sha256> running;
        std::size_t hashed = 0;
        bool ahead = false;
        Digest* digest = nullptr; // where the full segment's digest goes
    };

    Segment& filling() { return segments_[filling_]; }
    void hashAhead();
    void feedAhead(Segment& segment);
    // The digest of the segment, from the bytes `running` has not had.
    static Digest FinishSegment(Segment& segment);
    void submit();
    void waitForAll();

    DigestPool& pool_;
    SegmentTask alsoOnEachSegment_;
    std::vector<Segment> segments_;
    std::size_t filling_ = 0;
    uint64_t size_ = 0;
    uint64_t expected_ = UINT64_MAX;
    // One per segment so far; a deque, so that a worker's place stays put.
    std::deque<Digest> digests_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t hashing_ = 0; // jobs in flight
};

// The digest of a file's first `size` bytes, read on the caller's thread in
// segments; `progress` hears the bytes done so far.
FsError DigestFile(File& file, uint64_t size, DigestPool& pool, Digest& digest,
                   const std::function<void(uint64_t done)>& progress = {});

// The digest of bytes in memory, on the caller's thread.
Digest DigestOfBytes(const void* data, std::size_t length);

} // namespace engine
