/*
 * Digests a stream through a ring of buffers that the caller fills and one worker thread empties
 * in the same order. `waiting_` counts the buffers handed over, and both sides sleep on one
 * condition variable until it changes. `sha_` has no lock of its own: the worker uses it while
 * buffers wait, the caller only when no thread runs or the count is zero.
 */
#include "engine/Sha256Worker.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace engine {

Sha256Worker::~Sha256Worker() {
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The worker looks at this flag only when it wakes, and leaves only once no buffer is
            // waiting, so the join may first digest what was handed over.
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

void Sha256Worker::update(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (length > 0) {
        Buffer& buffer = buffers_[filling_];
        const std::size_t piece = std::min(length, kBufferBytes - buffer.length);
        std::memcpy(buffer.bytes.get() + buffer.length, bytes, piece);
        buffer.length += piece;
        bytes += piece;
        length -= piece;
        if (buffer.length == kBufferBytes)
            submitFilling();
    }
}

// Hands the buffer being filled to the worker and waits for a free one. The
// worker starts with the first full buffer, so that small inputs cost no
// thread; without one, the buffer is digested here.
void Sha256Worker::submitFilling() {
    if (!thread_.joinable() && !noThread_) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            noThread_ = true;
        }
    }
    Buffer& buffer = buffers_[filling_];
    if (noThread_) {
        sha_.update(buffer.bytes.get(), buffer.length);
        buffer.length = 0;
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    // With all four buffers waiting, the next in the ring is still being read by the worker, so
    // filling it now would corrupt the digest.
    changed_.wait(lock, [this] { return waiting_ < kBuffers; });
    filling_ = (filling_ + 1) % kBuffers;
}

Digest Sha256Worker::finish() {
    Buffer& last = buffers_[filling_];
    if (thread_.joinable()) {
        if (last.length > 0)
            submitFilling();
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ == 0; });
    } else {
        sha_.update(last.bytes.get(), last.length);
        last.length = 0;
    }
    return sha_.finish();
}

void Sha256Worker::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return waiting_ > 0 || stopping_; });
        if (waiting_ == 0)
            return;
        Buffer& buffer = buffers_[next_];
        // Digesting without the lock lets the caller hand over more buffers meanwhile; this one
        // stays counted in `waiting_`, so it isn't refilled.
        lock.unlock();
        sha_.update(buffer.bytes.get(), buffer.length);
        buffer.length = 0;
        lock.lock();
        next_ = (next_ + 1) % kBuffers;
        --waiting_;
        changed_.notify_all();
    }
}

} // namespace engine
