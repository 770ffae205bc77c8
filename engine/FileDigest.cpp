/*
 * Computes digests while the caller goes on reading or writing. DigestPool runs jobs on a few
 * threads, or on the caller's when it has none. FileDigester fills one segment at a time; submit
 * hands over a full one, and the first may already be hashed while it fills. Results go into slots
 * reserved in file order, which finish combines once no job is in flight. The digester's mutex
 * guards the slots, the segment states shared with workers and the count of jobs.
 */
#include "engine/FileDigest.h"

#include "engine/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

namespace engine {
namespace {

constexpr std::size_t kMaxDigestThreads = 8;

// A file of 2.5 MiB has three segments, so the outer hash takes 8 + 3 * 32 = 104 bytes; an empty
// file's takes the 8 bytes of its size alone.
Digest Combine(uint64_t size, const std::deque<Digest>& segments) {
    std::vector<uint8_t> length;
    StoreLE(length, size, 8);
    Sha256 sha;
    sha.update(length.data(), length.size());
    for (const Digest& segment : segments)
        sha.update(segment.data(), segment.size());
    return sha.finish();
}

Digest HashSegment(const uint8_t* bytes, std::size_t length) {
    Sha256 sha;
    sha.update(bytes, length);
    return sha.finish();
}

} // namespace

std::size_t DefaultDigestThreads() {
    return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxDigestThreads);
}

DigestPool::DigestPool(std::size_t threads) : maxThreads_(threads) {}

DigestPool::~DigestPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Workers leave only when the queue is empty, so jobs queued before this are still run
        // before the joins return.
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

void DigestPool::run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (idle_ == 0 && workers_.size() < maxThreads_) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::exception&) {
            maxThreads_ = workers_.size(); // the threads there share the jobs
        }
    }
    bool queued = false;
    if (!workers_.empty()) {
        try {
            jobs_.push_back(std::move(job));
            queued = true;
        } catch (const std::bad_alloc&) {
            // No room to queue it: it runs here.
        }
    }
    lock.unlock();
    if (queued)
        changed_.notify_one();
    else
        job();
}

std::unique_ptr<uint8_t[]> DigestPool::takeBuffer() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!buffers_.empty()) {
            std::unique_ptr<uint8_t[]> buffer = std::move(buffers_.back());
            buffers_.pop_back();
            return buffer;
        }
    }
    return std::unique_ptr<uint8_t[]>(new uint8_t[kDigestSegmentSize]);
}

void DigestPool::giveBack(std::unique_ptr<uint8_t[]> buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        buffers_.push_back(std::move(buffer));
    } catch (const std::bad_alloc&) {
        // Not kept: the next digest allocates its own.
    }
}

void DigestPool::releaseBuffers() {
    // Declared before the lock, so destroyed after it: the buffers are freed with the mutex
    // already released.
    std::vector<std::unique_ptr<uint8_t[]>> released;
    std::lock_guard<std::mutex> lock(mutex_);
    released.swap(buffers_);
}

void DigestPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty())
            return;
        std::function<void()> job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        lock.lock();
    }
}

// With no threads in the pool there is a single segment, which is hashed within submit() and free
// again when that returns.
FileDigester::FileDigester(DigestPool& pool, SegmentTask alsoOnEachSegment)
    : pool_(pool), alsoOnEachSegment_(std::move(alsoOnEachSegment)), segments_(pool.threads() + 1) {
}

FileDigester::~FileDigester() {
    waitForAll();
    for (Segment& segment : segments_) {
        if (segment.bytes)
            pool_.giveBack(std::move(segment.bytes));
    }
}

void FileDigester::update(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        const std::size_t piece = std::min(length, room());
        std::memcpy(space(), bytes, piece);
        filled(piece);
        bytes += piece;
        length -= piece;
    }
}

uint8_t* FileDigester::space() {
    Segment& segment = filling();
    if (!segment.bytes)
        segment.bytes = pool_.takeBuffer();
    return segment.bytes.get() + segment.length;
}

std::size_t FileDigester::room() const {
    return kDigestSegmentSize - segments_[filling_].length;
}

// `length` must not exceed room(). The bytes are written before the lock is taken, so a worker
// that reads the new length under it also sees them.
void FileDigester::filled(std::size_t length) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        filling().length += length;
    }
    size_ += length;
    // Only a file's first segment is hashed ahead, and only while more bytes are expected. A 700
    // KiB file that expect() announced and that arrives in one piece has `size_` equal to
    // `expected_`, so it is left to finish(); fed 64 KiB at a time, it starts a job at the first
    // piece.
    if (filling().length == kDigestSegmentSize)
        submit();
    else if (!alsoOnEachSegment_ && size_ < std::min<uint64_t>(kDigestSegmentSize, expected_))
        hashAhead();
}

void FileDigester::hashAhead() {
    Segment& segment = filling();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (segment.ahead || segment.length - segment.hashed < kHashAheadBytes)
            return;
        segment.ahead = true;
        ++hashing_;
    }
    pool_.run([this, &segment] { feedAhead(segment); });
}

// Feeds `running` until it has every byte filled so far; a segment handed
// in full meanwhile is finished here.
void FileDigester::feedAhead(Segment& segment) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The lock is let go while hashing, so the caller can append meanwhile; bytes before `to` no
    // longer change. The length is looked at again afterwards, and the loop ends under the lock
    // with nothing left to feed.
    while (segment.hashed < segment.length) {
        const std::size_t from = segment.hashed, to = segment.length;
        lock.unlock();
        if (!segment.running)
            segment.running = std::make_unique<Sha256>();
        segment.running->update(segment.bytes.get() + from, to - from);
        lock.lock();
        segment.hashed = to;
    }
    // submit() found `ahead` set and started no job of its own, so the slot is filled and the
    // segment freed here.
    if (segment.digest != nullptr) {
        *segment.digest = FinishSegment(segment);
        segment.digest = nullptr;
        segment.length = 0;
        segment.hashing = false;
    }
    segment.ahead = false;
    --hashing_;
    // Notified under the mutex: a destructor waiting in waitForAll() cannot go on and destroy
    // `done_` until this is over.
    done_.notify_all();
}

Digest FileDigester::FinishSegment(Segment& segment) {
    if (!segment.running)
        return HashSegment(segment.bytes.get(), segment.length);
    segment.running->update(segment.bytes.get() + segment.hashed, segment.length - segment.hashed);
    segment.hashed = 0;
    return segment.running->finish();
}

// Hands the full segment to the pool (or leaves it to the job hashing it
// ahead), and waits for one that is free to fill. Nothing is marked as being
// hashed before the job is sure to run.
void FileDigester::submit() {
    Segment& segment = filling();
    std::function<void()> job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Reserving the slot now, in the caller's order, keeps the digests in file order whichever
        // worker ends first. Adding to the end of a deque leaves pointers to its elements valid.
        segment.digest = &digests_.emplace_back();
        segment.hashing = true;
        if (!segment.ahead) {
            ++hashing_;
            job = [this, &segment] {
                if (alsoOnEachSegment_)
                    alsoOnEachSegment_(segment.bytes.get(), segment.length);
                const Digest hashed = FinishSegment(segment);
                std::lock_guard<std::mutex> done(mutex_);
                *segment.digest = hashed;
                segment.digest = nullptr;
                segment.length = 0;
                segment.hashing = false;
                --hashing_;
                done_.notify_all();
            };
        }
    }
    // Outside the lock, because the pool may run the job right here and the job locks `mutex_`
    // itself.
    if (job)
        pool_.run(std::move(job));
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        auto free = std::find_if(segments_.begin(), segments_.end(),
                                 [](const Segment& s) { return !s.hashing; });
        if (free != segments_.end()) {
            filling_ = static_cast<std::size_t>(free - segments_.begin());
            return;
        }
        done_.wait(lock);
    }
}

void FileDigester::waitForAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return hashing_ == 0; });
}

Digest FileDigester::finish() {
    // The last, short segment: what is left of it is hashed here, the caller
    // would only wait meanwhile.
    Segment& last = filling();
    {
        // The job hashing ahead uses `running` without the lock, so it has to end before
        // FinishSegment touches it.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !last.ahead; });
    }
    if (last.length > 0) {
        if (alsoOnEachSegment_)
            alsoOnEachSegment_(last.bytes.get(), last.length);
        const Digest hashed = FinishSegment(last);
        std::lock_guard<std::mutex> lock(mutex_);
        digests_.push_back(hashed);
        last.length = 0;
    }
    // Full segments may still be with the workers; their slots are not all filled until `hashing_`
    // is 0.
    waitForAll();
    const Digest digest = Combine(size_, digests_);
    digests_.clear();
    size_ = 0;
    expected_ = UINT64_MAX;
    return digest;
}

FsError DigestFile(File& file, uint64_t size, DigestPool& pool, Digest& digest,
                   const std::function<void(uint64_t done)>& progress) {
    // On an early return the digester's destructor waits for the jobs still reading its buffers.
    // `digest` is set only on success.
    FileDigester digester(pool);
    digester.expect(size);
    for (uint64_t done = 0; done < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<uint64_t>(digester.room(), size - done));
        std::size_t got = 0;
        FsError error = file.readAt(done, digester.space(), want, got);
        if (error != FsError::none)
            return error;
        if (got != want)
            return FsError::io; // the file shrank under us
        digester.filled(got);
        done += got;
        if (progress)
            progress(done);
    }
    digest = digester.finish();
    return FsError::none;
}

Digest DigestOfBytes(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::deque<Digest> segments;
    // Cut at the same places as FileDigester cuts, so the same bytes give the same digest.
    for (std::size_t at = 0; at < length; at += kDigestSegmentSize)
        segments.push_back(HashSegment(bytes + at, std::min(kDigestSegmentSize, length - at)));
    return Combine(length, segments);
}

} // namespace engine
