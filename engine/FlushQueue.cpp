#include "engine/FlushQueue.h"

#include <system_error>

namespace engine {
namespace {

// Enough for the flushes of one phase to overlap: the run hands over one new
// version at a time, while earlier ones and its next journal may still be
// flushing.
constexpr std::size_t kMaxFlushThreads = 4;

} // namespace

FlushQueue::~FlushQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
}

void FlushQueue::add(std::unique_ptr<File> file, std::string path) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (idle_ == 0 && threads_.size() < kMaxFlushThreads) {
        try {
            threads_.emplace_back([this] { run(); });
        } catch (const std::system_error&) {
            // The threads there, if any, take it.
        }
    }
    if (threads_.empty()) {
        lock.unlock();
        flush(*file, path);
        return;
    }
    pending_.emplace_back(std::move(file), std::move(path));
    lock.unlock();
    changed_.notify_all();
}

FsError FlushQueue::drain(std::string& failedPath) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && flushing_ == 0; });
    failedPath = failedPath_;
    return std::exchange(error_, FsError::none);
}

// Called with the mutex free; records the first failure.
void FlushQueue::flush(File& file, const std::string& path) {
    FsError error = file.sync();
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
void FlushQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        --idle_;
        if (pending_.empty())
            return;
        auto [file, path] = std::move(pending_.front());
        pending_.pop_front();
        ++flushing_;
        lock.unlock();
        flush(*file, path);
        file.reset();
        lock.lock();
        --flushing_;
        changed_.notify_all();
    }
}

} // namespace engine
