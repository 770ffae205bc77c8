/*
 * Takes written files from a caller and syncs and closes them on up to four threads while the
 * caller goes on. add() queues a file, run() takes the oldest and flushes it with the mutex free,
 * and drain() or await() block until that work is done and hand back the first failure. One
 * condition variable serves the threads and the waiting callers alike, so each wake-up goes to all
 * of them and each checks its own condition again.
 */
#include "engine/FlushQueue.h"

#include <exception>

namespace engine {

// Files still queued are flushed before the joins return, but a failure met then is reported to
// nobody: drain() has to come first.
FlushQueue::~FlushQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::size_t i = 0; i < started_; ++i)
        threads_[i].join();
}

void FlushQueue::start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_ == 0)
        startThread();
}

void FlushQueue::startThread() {
    if (noMoreThreads_ || started_ == kMaxThreads)
        return;
    try {
        const std::size_t index = started_;
        threads_[index] = std::thread([this, index] { run(index); });
        // Counted only once the thread exists, so the destructor joins no empty slot.
        ++started_;
    } catch (const std::exception&) {
        noMoreThreads_ = true; // the threads there share the files
    }
}

void FlushQueue::add(std::unique_ptr<File> file, std::string path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_ == 0)
            startThread();
        if (started_ > 0)
            pending_.emplace_back(std::move(file), std::move(path));
    }
    // Still set only when no thread runs, since queueing moves the file out. The mutex is free by
    // now, as flush() locks it to record a failure.
    if (file) {
        flush(*file, path);
        return;
    }
    changed_.notify_all();
}

bool FlushQueue::full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() >= kMaxWaiting;
}

// From 32 waiting files it returns at 16, which leaves room for 16 more before full() holds again.
void FlushQueue::waitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Down to half, so that a run of small files waits once for several.
    changed_.wait(lock, [this] { return pending_.size() <= kMaxWaiting / 2; });
}

FsError FlushQueue::drain(std::string& failedPath) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && busy_ == 0; });
    failedPath = failedPath_;
    // Only the error is reset; the path stays, so it means something only together with an error.
    return std::exchange(error_, FsError::none);
}

FsError FlushQueue::await(const std::vector<std::string>& paths, std::string& failedPath) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !waitingFor(paths); });
    failedPath = failedPath_;
    return error_;
}

// Called with the mutex held.
bool FlushQueue::waitingFor(const std::vector<std::string>& paths) const {
    for (const std::string& path : paths) {
        // run() moves a path from the queue to flushing_ under one hold of the mutex, so an
        // unfinished file is always found in one of them.
        for (const std::string& flushing : flushing_) {
            if (flushing == path)
                return true;
        }
        for (const auto& waiting : pending_) {
            if (waiting.second == path)
                return true;
        }
    }
    return false;
}

// Called with the mutex free; records the first failure.
void FlushQueue::flush(File& file, const std::string& path) {
    FsError error = file.sync();
    // Closed even after a failed sync, whose error then takes precedence.
    const FsError closed = file.close();
    if (error == FsError::none)
        error = closed;
    if (error == FsError::none)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_ == FsError::none) {
        error_ = error;
        failedPath_ = path;
    }
}

// Stops only once every file handed over is flushed: the run's files must
// not stay open behind its back.
void FlushQueue::run(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        --idle_;
        if (pending_.empty())
            return;
        auto [file, path] = std::move(pending_.front());
        pending_.pop_front();
        flushing_[index] = path;
        ++busy_;
        lock.unlock();
        changed_.notify_all(); // room for the next file
        flush(*file, path);
        // Destroyed before busy_ drops, so no file object outlives the drain() that waited for it.
        file.reset();
        lock.lock();
        flushing_[index].clear();
        --busy_;
        changed_.notify_all();
    }
}

} // namespace engine
