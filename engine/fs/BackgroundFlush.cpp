/*
 * Runs flush_ on a worker that the first request() starts and finish() joins. Requests made before
 * the worker wakes merge into one flag. mutex_ guards the flags, not thread_, so request() and
 * finish() must not overlap.
 */
#include "engine/fs/BackgroundFlush.h"

#include <exception>

namespace engine {

bool BackgroundFlush::request() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return false;
        requested_ = true;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::exception&) {
            // With stopping_ set, later requests return false at once instead of trying for a
            // thread again.
            const std::lock_guard<std::mutex> lock(mutex_);
            requested_ = false;
            stopping_ = true;
            return false;
        }
    }
    wake_.notify_one();
    return true;
}

FsError BackgroundFlush::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    return error_;
}

void BackgroundFlush::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return requested_ || stopping_; });
        // A flush still asked for when the file is finished is left to the
        // file's own final flush.
        if (stopping_)
            return;
        // Cleared before unlocking, so a request made during flush_ brings another round.
        requested_ = false;
        lock.unlock();
        const FsError error = flush_();
        lock.lock();
        if (error_ == FsError::none)
            error_ = error;
    }
}

} // namespace engine
