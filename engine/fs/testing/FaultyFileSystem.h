#pragma once
// A file system that passes every operation to another one, except where it
// is told to fail: one chosen operation, or every operation from a chosen one
// on, which leaves on disk exactly what a crash at that moment would leave.
// Operations are counted from 1 across the file system and all files opened
// through it.
#include "engine/fs/FileSystem.h"

#include <functional>
#include <optional>

namespace engine {

class FaultyFileSystem : public FileSystem {
public:
    explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

    // Operation `n` fails with `error` without being carried out.
    void failAt(uint64_t n, FsError error);
    // Operation `n` and every later one fail with FsError::io, carried out never.
    void crashAt(uint64_t n);
    // Called once when the crash point is reached (a test may end the process there).
    void onCrash(std::function<void()> hook) { onCrash_ = std::move(hook); }
    // Answers freeSpace with `bytes` instead of asking the inner file system.
    void reportFreeSpace(uint64_t bytes) { freeSpace_ = bytes; }

    uint64_t operations() const { return count_; }
    bool crashed() const { return crashAt_ != 0 && count_ >= crashAt_; }

    // Counts one operation; the error it must fail with, or FsError::none.
    FsError next();

    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override;
    FsError create(const std::string& path, std::unique_ptr<File>& file) override;
    FsError stat(const std::string& path, NodeInfo& info) override;
    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override;
    FsError makeDirectory(const std::string& path) override;
    FsError removeDirectory(const std::string& path) override;
    FsError rename(const std::string& from, const std::string& to) override;
    FsError remove(const std::string& path) override;
    FsError freeSpace(const std::string& path, uint64_t& bytes) override;
    FsError syncDirectory(const std::string& directory) override;

private:
    FsError wrap(FsError error, std::unique_ptr<File>& file);

    FileSystem& inner_;
    uint64_t count_ = 0;
    uint64_t failAt_ = 0;
    FsError failWith_ = FsError::none;
    uint64_t crashAt_ = 0;
    std::optional<uint64_t> freeSpace_;
    std::function<void()> onCrash_;
};

} // namespace engine
