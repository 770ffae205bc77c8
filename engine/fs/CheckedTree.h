#pragma once
// A DirectoryTree over a file system that only knows paths: before each operation
// every component below the root is looked at with stat, and a link on the
// way refused. What another process swaps between that look and the operation
// is not seen: this serves backends where nothing else runs (in memory), and
// those that also hold the directories on the way open so that they cannot be
// swapped (Win32). The run lock is the backend's own.
#include "engine/fs/FileSystem.h"

namespace engine {

class CheckedTree : public DirectoryTree {
public:
    CheckedTree(FileSystem& inner, std::string root) : inner_(inner), root_(std::move(root)) {}

    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override;
    FsError create(const std::string& path, std::unique_ptr<File>& file) override;
    FsError openUpdate(const std::string& path, std::unique_ptr<File>& file,
                       NodeInfo& info) override;
    FsError stat(const std::string& path, NodeInfo& info) override;
    FsError kindOf(const std::string& path, NodeInfo& info) override;
    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override;
    FsError makeDirectory(const std::string& path) override;
    FsError removeDirectory(const std::string& path) override;
    FsError rename(const std::string& from, const std::string& to) override;
    FsError remove(const std::string& path) override;
    FsError discard(const std::string& path) override;
    FsError freeSpace(const std::string& path, uint64_t& bytes) override;
    FsError syncDirectory(const std::string& directory) override;
    FsError openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) override;

protected:
    const std::string& root() const { return root_; }
    FileSystem& inner() const { return inner_; }
    // Called before the directories on the way to `path` are looked at, so
    // that a backend may hold them (it answers FsError::link for a reparse
    // point); nothing to do where nothing else runs.
    virtual FsError holdRoute(const std::string& /*path*/) { return FsError::none; }
    // Whether the backend holds `directory` open, so that it cannot be renamed,
    // removed or swapped, and sees through that handle that it is still a
    // directory and no link: then it needs no look by path.
    virtual bool holdsDirectory(const std::string& /*directory*/) const { return false; }
    // Called before `path` is removed or renamed: whatever the backend holds
    // of it or below it must let go.
    virtual void release(const std::string& /*path*/) {}
    // Describes what is at `path` once its route is checked.
    virtual FsError describe(const std::string& path, NodeInfo& info) {
        return inner_.stat(path, info);
    }
    // Opens a file for reading where the check found one (or nothing, which
    // the system then answers for).
    virtual FsError openExisting(const std::string& path, std::unique_ptr<File>& file) {
        return inner_.openRead(path, file);
    }
    // Opens a file for update where the check found one.
    virtual FsError updateExisting(const std::string& path, std::unique_ptr<File>& file,
                                   NodeInfo& info) {
        return inner_.openUpdate(path, file, info);
    }
    // Creates a file where the check found nothing.
    virtual FsError createNew(const std::string& path, std::unique_ptr<File>& file) {
        return inner_.create(path, file);
    }

private:
    // Whether every directory on the way to `path` (not `path` itself) is one.
    FsError checkRoute(const std::string& path);
    // The route, and then what `path` itself is.
    FsError examine(const std::string& path, NodeInfo& info);
    FsError examineDirectory(const std::string& path);
    // The checks before a file's removal: something is there, not a
    // directory, and the backend let go of it.
    FsError prepareRemoval(const std::string& path);

    FileSystem& inner_;
    std::string root_;
};

// Opens `directory` in `inner` for its run lock, and gives a CheckedTree
// over `outer`, a file system that wraps `inner` (to slow down, record or
// fail its operations), so that the tree's operations go through `outer`.
FsError OpenTreeThrough(FileSystem& outer, FileSystem& inner, const std::string& directory,
                        std::unique_ptr<DirectoryTree>& tree);

} // namespace engine
