#pragma once
// Keeps whoever waits on an apply run hearing from it. A run may read, hash,
// write or flush for minutes with no event to report (a patch file or a
// product file of gigabytes, a flush of a large file), and a caller that lives
// on its events, like a window that paints and answers from inside the
// callback, would freeze meanwhile.
//
// Every operation of the run goes through a KeepAliveFileSystem, which, once
// the operation returns, lets the KeepAliveListener send keepAlive() when
// kKeepAliveIntervalMs have passed since the run's last event. Reads and
// writes go in pieces of at most 1 MiB. What can block for long and cannot
// be split (a flush, a large piece, the removal of a large file) runs on a
// worker thread while the calling thread keeps sending keep-alives, unless
// the caller does not live on the events (ApplyListener::livesOnEvents).
// Events only ever go out on the thread that started the run.
#include "engine/Engine.h"
#include "engine/fs/FileSystem.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

// Longest silence between two events of a run, apart from one file-system
// call in progress.
constexpr uint64_t kKeepAliveIntervalMs = 50;

// Forwards every event to the caller's listener and remembers when the last
// one went out.
class KeepAliveListener : public ApplyListener {
public:
    KeepAliveListener(ApplyListener& listener, MonotonicClock clock);
    ~KeepAliveListener() override;
    KeepAliveListener(const KeepAliveListener&) = delete;
    KeepAliveListener& operator=(const KeepAliveListener&) = delete;

    // Sends keepAlive() if the run has been silent for kKeepAliveIntervalMs;
    // does nothing on any other thread than the one that made this listener.
    void pulse();
    // Runs `slow` on a worker thread and pulses until it returns; on the
    // calling thread for a caller that does not live on the events.
    FsError whilePulsing(const std::function<FsError()>& slow);

    void patchFileChecked(bool valid) override;
    void fileCount(int32_t files) override;
    void fileStarted(const std::string& path) override;
    void fileProgress(int32_t value) override;
    void note(const std::string& text) override;
    void keepAlive() override;

private:
    void heard();
    void work();

    ApplyListener& listener_;
    MonotonicClock clock_;
    std::thread::id runThread_;
    uint64_t lastEvent_;

    // One worker for the whole run, started with the first flush: a thread
    // per flush costs milliseconds under Wine, as much as a small file's flush.
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable changed_;
    const std::function<FsError()>* job_ = nullptr;
    FsError jobResult_ = FsError::none;
    std::exception_ptr jobError_;
    bool jobDone_ = false;
    bool stopping_ = false;
};

// Passes every operation to `inner`, each followed by a pulse; flushes and
// removals run through KeepAliveListener::whilePulsing.
class KeepAliveFileSystem : public FileSystem {
public:
    KeepAliveFileSystem(FileSystem& inner, KeepAliveListener& listener)
        : inner_(inner), listener_(listener) {}

    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override;
    FsError openUpdate(const std::string& path, std::unique_ptr<File>& file,
                       NodeInfo& info) override;
    FsError create(const std::string& path, std::unique_ptr<File>& file) override;
    FsError stat(const std::string& path, NodeInfo& info) override;
    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override;
    FsError makeDirectory(const std::string& path) override;
    FsError removeDirectory(const std::string& path) override;
    FsError rename(const std::string& from, const std::string& to) override;
    FsError remove(const std::string& path) override;
    FsError discard(const std::string& path) override;
    FsError freeSpace(const std::string& path, uint64_t& bytes) override;
    FsError syncDirectory(const std::string& directory) override;
    // The tree itself is not watched: wrap it in a KeepAliveFileSystem of its own.
    FsError openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) override;

private:
    FsError pulsed(FsError error);
    FsError wrap(FsError error, std::unique_ptr<File>& file);
    FsError removeWith(const std::string& path, FsError (FileSystem::*removal)(const std::string&));

    FileSystem& inner_;
    KeepAliveListener& listener_;
};

} // namespace engine
