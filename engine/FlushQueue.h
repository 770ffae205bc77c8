#pragma once
// Flushes and closes the new versions an apply run has written on threads of
// their own, so that the next file is decoded while the last ones go to the
// disk. The run drains the queue before it relies on the files being durable
// or closed: before it renames anything, reads a file it handed over, or
// removes one.
#include "engine/fs/FileSystem.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

class FlushQueue {
public:
    FlushQueue() = default;
    ~FlushQueue();
    FlushQueue(const FlushQueue&) = delete;
    FlushQueue& operator=(const FlushQueue&) = delete;

    // Files held open while they wait for their flush; a run that writes
    // many small files faster than they are flushed waits for room rather
    // than run out of file handles.
    static constexpr std::size_t kMaxWaiting = 32;
    // Flushes going on at once. The file system makes flushes that meet
    // durable together, where one after the other each waited for the disk
    // on its own: 400 changed files of 20 KB applied in 95 ms instead of 119.
    static constexpr std::size_t kMaxThreads = 4;

    // Starts the first thread ahead of the first file, for a caller about
    // to wait for the disk itself: a new thread was seen to wait until its
    // creator blocked, and the first flushes then waited for the decoding
    // they were to go on beside.
    void start();
    // Flushes and closes `file`, written at `path`; here and now when the
    // system would not start a thread.
    void add(std::unique_ptr<File> file, std::string path);
    // Whether kMaxWaiting files wait; waitForRoom() waits until half as many do.
    bool full();
    void waitForRoom();
    // Waits until every file handed over is flushed and closed; the first
    // failure since the last drain, and `failedPath` the file it met.
    FsError drain(std::string& failedPath);
    // Waits until the files handed over at `paths` are flushed and closed,
    // the others going on meanwhile; the first failure so far, as drain()
    // (which reports it again).
    FsError await(const std::vector<std::string>& paths, std::string& failedPath);

private:
    // Called with the mutex held.
    void startThread();
    void flush(File& file, const std::string& path);
    void run(std::size_t index);
    bool waitingFor(const std::vector<std::string>& paths) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::unique_ptr<File>, std::string>> pending_;
    std::array<std::thread, kMaxThreads> threads_;
    // The path of the file each thread flushes; empty while it waits.
    std::array<std::string, kMaxThreads> flushing_;
    std::size_t started_ = 0;
    std::size_t idle_ = 0;
    std::size_t busy_ = 0;
    bool stopping_ = false;
    bool noMoreThreads_ = false;
    FsError error_ = FsError::none;
    std::string failedPath_;
};

} // namespace engine
