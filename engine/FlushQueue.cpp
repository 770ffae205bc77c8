#include "engine/FlushQueue.h"

#include <algorithm>
#include <system_error>

namespace engine {

FlushQueue::~FlushQueue() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FlushQueue::add(std::unique_ptr<File> file, std::string path) {
    if (!thread_.joinable() && !noThread_) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            noThread_ = true;
        }
    }
    if (noThread_) {
        flush(*file, path);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.emplace_back(std::move(file), std::move(path));
    }
    changed_.notify_all();
}

bool FlushQueue::full() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_.size() >= kMaxWaiting;
}

void FlushQueue::waitForRoom() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Down to half, so that a run of small files waits once for several.
    changed_.wait(lock, [this] { return pending_.size() <= kMaxWaiting / 2; });
}

FsError FlushQueue::drain(std::string& failedPath) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_.empty() && !flushing_; });
    failedPath = failedPath_;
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
    const auto among = [&](const std::string& path) {
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    if (flushing_ && among(flushingPath_))
        return true;
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const auto& waiting) { return among(waiting.second); });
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
        changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
        if (pending_.empty())
            return;
        auto [file, path] = std::move(pending_.front());
        pending_.pop_front();
        flushing_ = true;
        flushingPath_ = path;
        lock.unlock();
        changed_.notify_all(); // room for the next file
        flush(*file, path);
        file.reset();
        lock.lock();
        flushing_ = false;
        changed_.notify_all();
    }
}

} // namespace engine
