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
    io,           // any other failure of the system
};

const char* FsErrorText(FsError error);

enum class NodeKind { missing, file, directory, symlink, other };

struct NodeInfo {
    NodeKind kind = NodeKind::missing;
    uint64_t size = 0; // files only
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
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual FsError openRead(const std::string& path, std::unique_ptr<File>& file) = 0;
    // Creates an empty file for reading and writing; an existing file is replaced.
    virtual FsError create(const std::string& path, std::unique_ptr<File>& file) = 0;
    // Describes the path itself: a symbolic link is reported, not followed. A
    // missing path is not an error: its kind is NodeKind::missing.
    virtual FsError stat(const std::string& path, NodeInfo& info) = 0;
    // The entries of a directory, without "." and "..", in no particular order.
    virtual FsError list(const std::string& directory, std::vector<DirEntry>& entries) = 0;
    virtual FsError makeDirectory(const std::string& path) = 0;
    // Removes an empty directory.
    virtual FsError removeDirectory(const std::string& path) = 0;
    // Renames a file, atomically replacing `to` if it exists.
    virtual FsError rename(const std::string& from, const std::string& to) = 0;
    virtual FsError remove(const std::string& path) = 0;
    // Bytes the current user may still write on the volume holding `path`.
    virtual FsError freeSpace(const std::string& path, uint64_t& bytes) = 0;
    // Makes the creations, renames and removals inside `directory` durable.
    virtual FsError syncDirectory(const std::string& directory) = 0;
};

// The backend of the system the engine is built for.
FileSystem& SystemFileSystem();

// `directory` + '/' + `relative`, without doubling a separator already there.
std::string JoinPath(const std::string& directory, const std::string& relative);

// Everything before the last '/' (or '\'), "" when there is none.
std::string ParentPath(const std::string& path);

} // namespace engine
