#pragma once
// Flushes a file that is still being written, on a thread of its own, when
// asked. On a disk whose cache sits behind another (a virtual machine's, a
// network volume's), the final flush of a large file otherwise waits for
// every byte since the file was created: flushing along the way leaves it
// only the last few megabytes.
#include "engine/fs/FileSystem.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

class BackgroundFlush {
public:
    explicit BackgroundFlush(std::function<FsError()> flush) : flush_(std::move(flush)) {}
    ~BackgroundFlush() { finish(); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Starts a flush of what is written so far, unless one is already waiting
    // to start; false when no thread could be had (or after finish()), and
    // the caller does without.
    bool request();

    // Waits for the flush in progress and ends the thread. Returns the first
    // failure of any flush, which the file's own final flush must report: the
    // system tells a failed write-back only to the first flush that meets it.
    FsError finish();

private:
    void run();

    std::function<FsError()> flush_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool requested_ = false;
    bool stopping_ = false;
    FsError error_ = FsError::none;
    std::thread thread_;
};

} // namespace engine
