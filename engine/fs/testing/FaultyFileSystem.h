#pragma once
// A file system that passes every operation to another one, except where it
// is told to fail: one chosen operation, or every operation from a chosen one
// on, which leaves on disk exactly what a crash at that moment would leave.
// Operations are counted from 1 across the file system, the trees opened
// through it and all files opened through either; an observer hears each one
// before it is carried out (to record the order, or to change the disk at
// that moment as another process would).
#include "engine/fs/FileSystem.h"

#include <functional>
#include <mutex>
#include <optional>

namespace engine {

struct FsOperation {
    uint64_t number = 0;
    std::string name; // "openRead", "create", "rename", "write", "sync", ... as in the interface
    std::string path; // for a file's operations, the path it was opened with
    std::string to;   // rename only
};

class FaultyFileSystem : public FileSystem {
public:
    explicit FaultyFileSystem(FileSystem& inner);

    // Operation `n` fails with `error` without being carried out.
    void failAt(uint64_t n, FsError error);
    // Operation `n` and every later one fail with FsError::io, carried out never.
    void crashAt(uint64_t n);
    // The same from the first operation named `name` on (for operations that
    // several threads issue at once, whose numbers vary from run to run).
    void crashAtFirst(std::string name) { crashName_ = std::move(name); }
    // Called once when the crash point is reached (a test may end the process there).
    void onCrash(std::function<void()> hook) { onCrash_ = std::move(hook); }
    // Answers freeSpace with `bytes` instead of asking the inner file system.
    void reportFreeSpace(uint64_t bytes) { freeSpace_ = bytes; }
    void observe(std::function<void(const FsOperation&)> observer) {
        observer_ = std::move(observer);
    }

    uint64_t operations() const { return count_; }
    bool crashed() const { return crashAt_ != 0 && count_ >= crashAt_; }

    // Counts one operation; the error it must fail with, or FsError::none. The
    // engine may call it from several threads (a flush, a builder's readers):
    // one at a time, observer included.
    FsError next(const char* name, const std::string& path, const std::string& to = {});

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
    FsError openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) override;

    std::optional<uint64_t> reportedFreeSpace() const { return freeSpace_; }

private:
    // The operations passed on, shared with the trees opened through this one.
    std::unique_ptr<FileSystem> forwarder_;
    std::recursive_mutex mutex_;
    uint64_t count_ = 0;
    uint64_t failAt_ = 0;
    FsError failWith_ = FsError::none;
    uint64_t crashAt_ = 0;
    std::string crashName_;
    std::optional<uint64_t> freeSpace_;
    std::function<void()> onCrash_;
    std::function<void(const FsOperation&)> observer_;
};

} // namespace engine
