#pragma once
// The one file-system interface the engine works through. Every operation the
// engine performs on disk is a call here, so a backend can be swapped (POSIX,
// Win32, in memory) or wrapped (fault injection) without touching the engine.
//
// Paths are 8-bit texts with '/' between components (a Windows backend also
// accepts '\' and turns '/' into '\'). Operations return FsError::none on
// success; nothing throws.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class FsError {
    none,
    notFound,     // the path, or a directory on the way to it, does not exist
    inUse,        // another process holds the file open or locked
    accessDenied, // no permission, or a read-only file
    noSpace,      // the disk or the user's quota is full
    notEmpty,     // a directory to remove still holds entries
    exists,       // something is already at the name a file or directory is created at
    link,         // a symbolic link or reparse point is in the way, and is not followed
    notAFile,     // a file was expected, and something else is there
    io,           // any other failure of the system
};

const char* FsErrorText(FsError error);

enum class NodeKind { missing, file, directory, symlink, other };

struct NodeInfo {
    NodeKind kind = NodeKind::missing;
    uint64_t size = 0;  // files only
    uint32_t links = 1; // names of the file (hard links), 1 where the system cannot tell
    // What tells this file apart from one put in its place or edited since:
    // the system's number for it and its modification time, 0 where unknown.
    uint64_t identity = 0;
    int64_t modified = 0;
    bool executable = false; // POSIX only: the owner may run it
};

struct DirEntry {
    std::string name;
    NodeKind kind = NodeKind::other;
};

// An open file. Offsets and sizes are 64-bit whatever the process.
class File {
public:
    virtual ~File() = default;
    // Reads up to `length` bytes at `offset` into `buffer`; `got` is less than
    // `length` only at the end of the file.
    virtual FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) = 0;
    // Writes all `length` bytes at `offset`, growing the file as needed.
    virtual FsError writeAt(uint64_t offset, const void* data, std::size_t length) = 0;
    virtual FsError size(uint64_t& bytes) = 0;
    // Returns once everything written has reached stable storage.
    virtual FsError sync() = 0;
    // Starts moving what was written so far to stable storage without waiting
    // for it, so that a later sync() has less left to wait for. Only a hint:
    // a backend that cannot do it does nothing.
    virtual void startSync() {}
    // Closes the handle; destroying an open file closes it too, unchecked.
    virtual FsError close() = 0;
    // Lets whoever may read the file run it, or nobody; systems without the
    // permission (Windows) ignore it.
    virtual FsError setExecutable(bool executable) = 0;
};

class DirectoryTree;

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Opens a regular file for reading; anything else (a FIFO, a device, a
    // directory) is refused with FsError::notAFile, without blocking.
    virtual FsError openRead(const std::string& path, std::unique_ptr<File>& file) = 0;
    // Creates an empty file for reading and writing; an existing file is
    // replaced, except in a DirectoryTree.
    virtual FsError create(const std::string& path, std::unique_ptr<File>& file) = 0;
    // Opens an existing regular file for reading and writing, as it is;
    // `info` describes the file opened, through its handle, so that the
    // caller can tell it is the one it means before it writes. Anything else
    // at the name is refused as openRead refuses it, a symbolic link with
    // FsError::link. Where the system has sharing modes, others may go on
    // reading the file, and nobody else may write it while it is open.
    virtual FsError openUpdate(const std::string& path, std::unique_ptr<File>& file,
                               NodeInfo& info) = 0;
    // Describes the path itself: a symbolic link is reported, not followed. A
    // missing path is not an error: its kind is NodeKind::missing.
    virtual FsError stat(const std::string& path, NodeInfo& info) = 0;
    // What `path` is, its kind and a file's size, without what tells one file
    // from another (links, identity, time), for a system where those cost more.
    virtual FsError kindOf(const std::string& path, NodeInfo& info) { return stat(path, info); }
    // The entries of a directory, without "." and "..", in no particular order.
    virtual FsError list(const std::string& directory, std::vector<DirEntry>& entries) = 0;
    virtual FsError makeDirectory(const std::string& path) = 0;
    // Removes an empty directory.
    virtual FsError removeDirectory(const std::string& path) = 0;
    // Renames a file, atomically replacing `to` if it exists.
    virtual FsError rename(const std::string& from, const std::string& to) = 0;
    virtual FsError remove(const std::string& path) = 0;
    // Removes a file that recovery knows by its name or identity, not by its
    // bytes (a work file, a backup whose identity the journal holds), and
    // that has no other name. A backend whose removal of a large file holds
    // up every other thread (Wine's server frees the blocks while it serves
    // nobody else) may cut it in steps first, so a crash can leave it shorter.
    virtual FsError discard(const std::string& path) { return remove(path); }
    // Bytes the current user may still write on the volume holding `path`.
    virtual FsError freeSpace(const std::string& path, uint64_t& bytes) = 0;
    // Makes the creations, renames and removals inside `directory` durable.
    virtual FsError syncDirectory(const std::string& directory) = 0;
    // Holds `directory` open and gives the operations confined to it.
    virtual FsError openTree(const std::string& directory,
                             std::unique_ptr<DirectoryTree>& tree) = 0;
};

// A directory held open for a run, and the file system inside it. Every path
// given to it is the directory's own path, as given to openTree, joined with
// a relative one (JoinPath); any other path is refused with
// FsError::accessDenied. Below the directory no symbolic link or reparse
// point is followed on any component (FsError::link): each operation walks
// down from the directory held open, so a folder swapped for a link is never
// entered. `create` and `makeDirectory` never take over what is already at
// the name (FsError::exists).
class DirectoryTree : public FileSystem {
public:
    // Takes the directory's run lock, held until the tree is destroyed or the
    // process ends however it ends; FsError::inUse while another holds it.
    // Backends that cannot lock a directory itself hold a file kTreeLockName
    // in it open for that.
    virtual FsError lock() = 0;
};

constexpr const char* kTreeLockName = "~ztrpatch.lock";

// The backend of the system the engine is built for.
FileSystem& SystemFileSystem();

// `directory` + '/' + `relative`, without doubling a separator already there.
std::string JoinPath(const std::string& directory, const std::string& relative);

// Everything before the last '/' (or '\'), "" when there is none.
std::string ParentPath(const std::string& path);

// The part of `path` below `root` when `path` is JoinPath(root, relative) with
// a relative path of plain components ("" for the root itself).
bool RelativeToRoot(const std::string& root, const std::string& path, std::string& relative);

// The components of a relative path, in order.
std::vector<std::string> SplitPath(const std::string& relative);

} // namespace engine
