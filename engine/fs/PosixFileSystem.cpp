// The file system of POSIX systems.
#include "engine/fs/FileSystem.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace engine {
namespace {

FsError FromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FsError::notFound;
    case EBUSY:
    case ETXTBSY:
        return FsError::inUse;
    case EACCES:
    case EPERM:
    case EROFS:
        return FsError::accessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return FsError::noSpace;
    case ENOTEMPTY:
        return FsError::notEmpty;
    default:
        return FsError::io;
    }
}

FsError LastError() {
    return FromErrno(errno);
}

class PosixFile : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) override {
        got = 0;
        auto* bytes = static_cast<char*>(buffer);
        while (got < length) {
            ssize_t n = ::pread(fd_, bytes + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return LastError();
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return FsError::none;
    }

    FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < length) {
            ssize_t n =
                ::pwrite(fd_, bytes + done, length - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n == 0 ? FsError::noSpace : LastError();
            done += static_cast<std::size_t>(n);
        }
        return FsError::none;
    }

    FsError size(uint64_t& bytes) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return LastError();
        bytes = static_cast<uint64_t>(st.st_size);
        return FsError::none;
    }

    FsError sync() override { return ::fsync(fd_) == 0 ? FsError::none : LastError(); }

#if defined(__linux__)
    void startSync() override {
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif

    FsError close() override {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? FsError::none : LastError();
    }

private:
    int fd_;
};

NodeKind KindOf(mode_t mode) {
    if (S_ISREG(mode))
        return NodeKind::file;
    if (S_ISDIR(mode))
        return NodeKind::directory;
    if (S_ISLNK(mode))
        return NodeKind::symlink;
    return NodeKind::other;
}

class PosixFileSystem : public FileSystem {
public:
    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override {
        return open(path, O_RDONLY, file);
    }

    FsError create(const std::string& path, std::unique_ptr<File>& file) override {
        return open(path, O_RDWR | O_CREAT | O_TRUNC, file);
    }

    FsError stat(const std::string& path, NodeInfo& info) override {
        struct stat st {};
        info = {};
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? FsError::none : LastError();
        info.kind = KindOf(st.st_mode);
        if (info.kind == NodeKind::file)
            info.size = static_cast<uint64_t>(st.st_size);
        return FsError::none;
    }

    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override {
        entries.clear();
        DIR* dir = ::opendir(directory.c_str());
        if (!dir)
            return LastError();
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            NodeInfo info;
            FsError error = stat(JoinPath(directory, name), info);
            if (error != FsError::none) {
                ::closedir(dir);
                return error;
            }
            entries.push_back({name, info.kind});
            errno = 0;
        }
        FsError error = errno == 0 ? FsError::none : LastError();
        ::closedir(dir);
        return error;
    }

    FsError makeDirectory(const std::string& path) override {
        return ::mkdir(path.c_str(), 0777) == 0 ? FsError::none : LastError();
    }

    FsError removeDirectory(const std::string& path) override {
        if (::rmdir(path.c_str()) == 0)
            return FsError::none;
        return errno == EEXIST ? FsError::notEmpty : LastError();
    }

    FsError rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0 ? FsError::none : LastError();
    }

    FsError remove(const std::string& path) override {
        return ::unlink(path.c_str()) == 0 ? FsError::none : LastError();
    }

    FsError freeSpace(const std::string& path, uint64_t& bytes) override {
        struct statvfs st {};
        if (::statvfs(path.c_str(), &st) != 0)
            return LastError();
        bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        return FsError::none;
    }

    FsError syncDirectory(const std::string& directory) override {
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return LastError();
        FsError error = ::fsync(fd) == 0 ? FsError::none : LastError();
        ::close(fd);
        return error;
    }

private:
    static FsError open(const std::string& path, int flags, std::unique_ptr<File>& file) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        if (fd < 0)
            return LastError();
        file = std::make_unique<PosixFile>(fd);
        return FsError::none;
    }
};

} // namespace

FileSystem& SystemFileSystem() {
    static PosixFileSystem system;
    return system;
}

} // namespace engine
