#pragma once
// Flushes and closes the new versions an apply run has written on a thread of
// its own, so that the next file is decoded while the last one goes to the
// disk. The run drains the queue before it relies on the files being durable
// or closed: before it renames anything, reads a file it handed over, or
// removes one.
#include "engine/fs/FileSystem.h"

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
    void flush(File& file, const std::string& path);
    void run();
    bool waitingFor(const std::vector<std::string>& paths) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::unique_ptr<File>, std::string>> pending_;
    bool flushing_ = false;
    std::string flushingPath_;
    bool stopping_ = false;
    bool noThread_ = false;
    FsError error_ = FsError::none;
    std::string failedPath_;
    std::thread thread_;
};

} // namespace engine
