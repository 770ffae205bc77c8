#include "engine/KeepAlive.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace engine {
namespace {

// The most one read or write passes to the file system at once: a megabyte
// takes milliseconds even on a slow disk.
constexpr std::size_t kPieceSize = 1u << 20;

// Reads and writes from this size on run on the worker thread.
constexpr std::size_t kWorkerPieceSize = 256u << 10;

// Files from this size on are removed on the worker thread.
constexpr uint64_t kWorkerRemoveSize = 64u << 20;

// How often the calling thread looks up from a flush in progress.
constexpr auto kFlushPoll = std::chrono::milliseconds(10);

class KeepAliveFile : public File {
public:
    KeepAliveFile(std::unique_ptr<File> inner, KeepAliveListener& listener)
        : inner_(std::move(inner)), listener_(listener) {}

    // A large read or write goes in pieces, with a pulse after each.
    FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) override {
        got = 0;
        while (got < length) {
            const std::size_t piece = std::min(length - got, kPieceSize);
            std::size_t pieceGot = 0;
            FsError error = transfer(piece, [&] {
                return inner_->readAt(offset + got, static_cast<char*>(buffer) + got, piece,
                                      pieceGot);
            });
            got += pieceGot;
            if (error != FsError::none || pieceGot < piece)
                return error;
        }
        return FsError::none;
    }
    FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        std::size_t done = 0;
        do {
            const std::size_t piece = std::min(length - done, kPieceSize);
            FsError error = transfer(piece, [&] {
                return inner_->writeAt(offset + done, static_cast<const char*>(data) + done, piece);
            });
            if (error != FsError::none)
                return error;
            done += piece;
        } while (done < length);
        return FsError::none;
    }
    FsError size(uint64_t& bytes) override { return pulsed(inner_->size(bytes)); }
    FsError sync() override {
        return listener_.whilePulsing([this] { return inner_->sync(); });
    }
    void startSync() override { inner_->startSync(); }
    FsError close() override { return pulsed(inner_->close()); }
    FsError setExecutable(bool executable) override {
        return pulsed(inner_->setExecutable(executable));
    }

private:
    FsError pulsed(FsError error) {
        listener_.pulse();
        return error;
    }

    // A large piece may block for long, on a slow disk or while the system
    // holds back a writer of many unwritten pages: it goes to the worker like
    // a flush. A small one is not worth the trip.
    FsError transfer(std::size_t piece, const std::function<FsError()>& io) {
        return piece >= kWorkerPieceSize ? listener_.whilePulsing(io) : pulsed(io());
    }

    std::unique_ptr<File> inner_;
    KeepAliveListener& listener_;
};

} // namespace

MonotonicClock SteadyClock() {
    return [] {
        using namespace std::chrono;
        return static_cast<uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    };
}

KeepAliveListener::KeepAliveListener(ApplyListener& listener, MonotonicClock clock)
    : listener_(listener), clock_(std::move(clock)), runThread_(std::this_thread::get_id()),
      lastEvent_(clock_()) {}

void KeepAliveListener::pulse() {
    if (std::this_thread::get_id() != runThread_)
        return;
    if (clock_() - lastEvent_ >= kKeepAliveIntervalMs)
        keepAlive();
}

KeepAliveListener::~KeepAliveListener() {
    if (!worker_.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

void KeepAliveListener::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || (job_ && !jobDone_); });
        if (stopping_)
            return;
        const std::function<FsError()>& job = *job_;
        lock.unlock();
        FsError result = FsError::io;
        std::exception_ptr error;
        try {
            result = job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        jobResult_ = result;
        jobError_ = error;
        jobDone_ = true;
        changed_.notify_all();
    }
}

FsError KeepAliveListener::whilePulsing(const std::function<FsError()>& slow) {
    if (std::this_thread::get_id() != runThread_ || !listener_.livesOnEvents())
        return slow();
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { work(); });
        } catch (const std::exception&) {
            return slow(); // no thread to be had: flush silently rather than not at all
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    job_ = &slow;
    jobDone_ = false;
    changed_.notify_all();
    while (!changed_.wait_for(lock, kFlushPoll, [this] { return jobDone_; })) {
        lock.unlock();
        pulse();
        lock.lock();
    }
    job_ = nullptr;
    const FsError result = jobResult_;
    const std::exception_ptr error = std::exchange(jobError_, nullptr);
    lock.unlock();
    if (error)
        std::rethrow_exception(error);
    pulse();
    return result;
}

void KeepAliveListener::heard() {
    lastEvent_ = clock_();
}

void KeepAliveListener::patchFileChecked(bool valid) {
    listener_.patchFileChecked(valid);
    heard();
}
void KeepAliveListener::fileCount(int32_t files) {
    listener_.fileCount(files);
    heard();
}
void KeepAliveListener::fileStarted(const std::string& path) {
    listener_.fileStarted(path);
    heard();
}
void KeepAliveListener::fileProgress(int32_t value) {
    listener_.fileProgress(value);
    heard();
}
void KeepAliveListener::note(const std::string& text) {
    listener_.note(text);
    heard();
}
void KeepAliveListener::keepAlive() {
    listener_.keepAlive();
    heard();
}

FsError KeepAliveFileSystem::pulsed(FsError error) {
    listener_.pulse();
    return error;
}

FsError KeepAliveFileSystem::wrap(FsError error, std::unique_ptr<File>& file) {
    if (error == FsError::none)
        file = std::make_unique<KeepAliveFile>(std::move(file), listener_);
    return pulsed(error);
}

FsError KeepAliveFileSystem::openRead(const std::string& path, std::unique_ptr<File>& file) {
    return wrap(inner_.openRead(path, file), file);
}
FsError KeepAliveFileSystem::openUpdate(const std::string& path, std::unique_ptr<File>& file,
                                        NodeInfo& info) {
    return wrap(inner_.openUpdate(path, file, info), file);
}
FsError KeepAliveFileSystem::create(const std::string& path, std::unique_ptr<File>& file) {
    return wrap(inner_.create(path, file), file);
}
FsError KeepAliveFileSystem::stat(const std::string& path, NodeInfo& info) {
    return pulsed(inner_.stat(path, info));
}
FsError KeepAliveFileSystem::list(const std::string& directory, std::vector<DirEntry>& entries) {
    return pulsed(inner_.list(directory, entries));
}
FsError KeepAliveFileSystem::makeDirectory(const std::string& path) {
    return pulsed(inner_.makeDirectory(path));
}
FsError KeepAliveFileSystem::removeDirectory(const std::string& path) {
    return pulsed(inner_.removeDirectory(path));
}
FsError KeepAliveFileSystem::rename(const std::string& from, const std::string& to) {
    return pulsed(inner_.rename(from, to));
}
// Removing a file of gigabytes frees its blocks, which can take long. A small
// file's removal is quick, and a trip to the worker and back costs more than
// the removal itself under Wine (a handful of server round trips): it stays
// on the calling thread, which pulses right after.
FsError KeepAliveFileSystem::remove(const std::string& path) {
    return removeWith(path, &FileSystem::remove);
}
FsError KeepAliveFileSystem::discard(const std::string& path) {
    return removeWith(path, &FileSystem::discard);
}
FsError KeepAliveFileSystem::removeWith(const std::string& path,
                                        FsError (FileSystem::*removal)(const std::string&)) {
    NodeInfo info;
    if (inner_.kindOf(path, info) == FsError::none && info.kind == NodeKind::file &&
        info.size < kWorkerRemoveSize)
        return pulsed((inner_.*removal)(path));
    return listener_.whilePulsing([&] { return (inner_.*removal)(path); });
}
FsError KeepAliveFileSystem::freeSpace(const std::string& path, uint64_t& bytes) {
    return pulsed(inner_.freeSpace(path, bytes));
}
FsError KeepAliveFileSystem::syncDirectory(const std::string& directory) {
    return listener_.whilePulsing([&] { return inner_.syncDirectory(directory); });
}
FsError KeepAliveFileSystem::openTree(const std::string& directory,
                                      std::unique_ptr<DirectoryTree>& tree) {
    return pulsed(inner_.openTree(directory, tree));
}

} // namespace engine
