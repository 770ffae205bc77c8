// The file system of POSIX systems.
#include "engine/fs/FileSystem.h"

#include "engine/fs/BackgroundFlush.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <atomic>
#include <memory>
#include <new>

namespace engine {
namespace {

// Turns the engine's file operations into POSIX calls, whose failures the errno mapping here
// reduces to FsError values. SystemFileSystem hands out a stateless file system that passes whole
// paths to the kernel; its openTree opens a directory and gives a tree that holds that descriptor.
// The tree's path operations, freeSpace aside, first split a path into an open parent folder and a
// last name, then act on that name relative to the folder, so what they act on stays below the
// held directory. Both ways of opening files end in the same file class, which owns its descriptor
// and does positioned reads and writes.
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
    case EEXIST:
        return FsError::exists;
    case ELOOP:
        return FsError::link;
    case EISDIR:
        return FsError::notAFile;
    default:
        return FsError::io;
    }
}

// Call this right after the failing call: close, fstatat and the like may overwrite errno, so code
// that cleans up first has to keep the error beforehand.
FsError LastError() {
    return FromErrno(errno);
}

class PosixFile : public File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    // The flusher goes before the descriptor, because its callback holds a copy of the
    // descriptor's number. Once closed, that number may be given to another file, and a late flush
    // would reach that one.
    ~PosixFile() override {
        flusher_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }

    // Loops because pread may return fewer bytes than asked. Reading 100 bytes at offset 950 of a
    // 1000-byte file gets 50, then 0, and ends with `got` at 50 and FsError::none, so a caller
    // that needs all the bytes must compare `got` with `length`. After an error `got` still counts
    // what was read before it.
    FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) override {
        got = 0;
        auto* bytes = static_cast<char*>(buffer);
        while (got < length) {
            ssize_t n = ::pread(fd_, bytes + got, length - got, static_cast<off_t>(offset + got));
            // A signal interrupted the call before it moved any data; the same range is tried
            // again.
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
            // A write of zero bytes sets no errno and would make this loop spin for ever, so it is
            // reported as a full disk.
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

    FsError sync() override {
        // The flusher calls fdatasync on this same descriptor, and the system may report a
        // write-back error just once. An error it met could thus be missing from the fsync below,
        // so it is kept and returned even when fsync succeeds.
        const FsError early = flusher_ ? flusher_->finish() : FsError::none;
        if (::fsync(fd_) != 0)
            return LastError();
        return early;
    }

#if defined(__linux__)
    void startSync() override {
        try {
            if (!flusher_) {
                // The callback captures the number and not `this`, so it does not read fd_, which
                // close() changes.
                const int fd = fd_;
                flusher_ = std::make_unique<BackgroundFlush>(
                    [fd] { return ::fdatasync(fd) == 0 ? FsError::none : LastError(); });
            }
            // Where the flusher takes the request there is nothing more to do. Otherwise, or when
            // memory ran out while setting it up, control falls through to the plain write-back
            // below.
            if (flusher_->request())
                return;
        } catch (const std::bad_alloc&) {
            // Without the flushing thread, the write-back is only started.
        }
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
#endif

    // A flush error is not reported here, so call sync() first where the data must be durable.
    FsError close() override {
        flusher_.reset();
        int fd = fd_;
        // Cleared before the call, so that the destructor does not close the same number again,
        // even when this close reports an error.
        fd_ = -1;
        return ::close(fd) == 0 ? FsError::none : LastError();
    }

    FsError setExecutable(bool executable) override {
        struct stat st {};
        if (::fstat(fd_, &st) != 0)
            return LastError();
        mode_t mode = st.st_mode & 07777;
        // Each read bit moved down two places is the execute bit of the same class, so whoever may
        // read may run: 0640 gives 0440 >> 2 = 0110, hence 0750. Taking the permission away clears
        // all three execute bits, 0755 becoming 0644.
        mode = executable ? mode | ((mode & 0444) >> 2) : mode & ~mode_t{0111};
        return ::fchmod(fd_, mode) == 0 ? FsError::none : LastError();
    }

private:
    int fd_;
    // Flushes a large file while it is written (see startSync).
    std::unique_ptr<BackgroundFlush> flusher_;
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

// Sets `size` for regular files and leaves it as it was for the rest, so a caller that may
// describe something else clears `info` first, as both stat methods do. The identity is the inode
// number without the device, which tells files apart within one file system. The time is in
// nanoseconds: 2 s and 5 ns give 2000000005.
void Describe(const struct stat& st, NodeInfo& info) {
    info.kind = KindOf(st.st_mode);
    if (info.kind == NodeKind::file)
        info.size = static_cast<uint64_t>(st.st_size);
    info.links = static_cast<uint32_t>(st.st_nlink);
    info.identity = static_cast<uint64_t>(st.st_ino);
    info.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.executable = (st.st_mode & S_IXUSR) != 0;
}

// Opens a regular file without blocking on a FIFO or a device, and refuses
// anything else; `info`, when asked for, describes what was opened.
FsError OpenRegular(int directory, const char* name, int flags, std::unique_ptr<File>& file,
                    NodeInfo* info = nullptr) {
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of waiting for
    // one; regular files are not affected. The mode would matter with O_CREAT, which no caller
    // passes.
    int fd = ::openat(directory, name, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return LastError();
    struct stat st {};
    // The type is read from the descriptor and not from the name, so what is checked is what was
    // opened, even if the name changes meanwhile. A directory opened for reading gets this far and
    // is refused here; one opened for writing already failed above with EISDIR, which gives the
    // same FsError::notAFile.
    FsError error = ::fstat(fd, &st) != 0 ? LastError()
                    : S_ISREG(st.st_mode) ? FsError::none
                                          : FsError::notAFile;
    if (error != FsError::none) {
        ::close(fd);
        return error;
    }
    if (info)
        Describe(st, *info);
    file = std::make_unique<PosixFile>(fd);
    return FsError::none;
}

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Takes over `fd` and closes it on every return: fdopendir hands it to the stream, and closedir
// closes both. After an error `entries` may hold part of the listing.
FsError ListDirectory(int fd, std::vector<DirEntry>& entries) {
    entries.clear();
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return LastError();
    }
    // readdir returns null both at the end and on failure, and errno alone tells them apart, so it
    // is zeroed before reading and again after each entry's fstatat.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Looks at the entry itself, so a link is listed as a link. An entry removed since readdir
        // returned it makes the whole listing fail with FsError::notFound.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            FsError error = LastError();
            ::closedir(dir);
            return error;
        }
        entries.push_back({name, KindOf(st.st_mode)});
        errno = 0;
    }
    FsError error = errno == 0 ? FsError::none : LastError();
    ::closedir(dir);
    return error;
}

// The folder `relative` (several components) below `root`, opened by the
// kernel in one call that refuses any link on the way and anything leading
// out of `root`, as the walk one component at a time does; -1 where it
// fails, or where the system has no such call, for the walk to find out why.
int OpenBeneath(int root, const std::string& relative) {
#if defined(__linux__) && defined(SYS_openat2)
    // Remembers for the whole process that the kernel lacks the call. Relaxed order is enough,
    // since no other data depends on the flag: a thread that sees it late makes one more failing
    // call.
    static std::atomic<bool> unsupported{false};
    if (unsupported.load(std::memory_order_relaxed))
        return -1;
    // The kernel rejects a nonzero mode without O_CREAT, so the structure starts out zeroed.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    // Other failures, such as a missing folder or a link on the way, concern this path alone and
    // do not switch the call off for later ones.
    if (fd < 0 && errno == ENOSYS)
        unsupported.store(true, std::memory_order_relaxed);
    return static_cast<int>(fd);
#else
    (void)root;
    (void)relative;
    return -1;
#endif
}

// The product directory, opened once; every path below it is walked from
// this descriptor without following links (by OpenBeneath, or one component
// at a time with O_NOFOLLOW), so that neither a link planted beforehand nor a
// folder swapped for one during the run leads anywhere else.
class PosixTree : public DirectoryTree {
public:
    // Takes ownership of `root`. `path` has to be the text callers put in front of their paths,
    // because it is compared as text to find the relative part.
    PosixTree(int root, std::string path) : root_(root), path_(std::move(path)) {}

    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override {
        Location at;
        FsError error = locate(path, at);
        if (error != FsError::none)
            return error;
        // locate() vouches for the folders on the way; O_NOFOLLOW covers the last name, which it
        // leaves unexamined.
        return OpenRegular(at.directory(), at.name.c_str(), O_RDONLY | O_NOFOLLOW, file);
    }

    FsError openUpdate(const std::string& path, std::unique_ptr<File>& file,
                       NodeInfo& info) override {
        Location at;
        FsError error = locate(path, at);
        if (error != FsError::none)
            return error;
        return OpenRegular(at.directory(), at.name.c_str(), O_RDWR | O_NOFOLLOW, file, &info);
    }

    FsError create(const std::string& path, std::unique_ptr<File>& file) override {
        Location at;
        FsError error = locate(path, at);
        if (error != FsError::none)
            return error;
        // O_EXCL makes the check and the creation one step: anything at the name, even a link that
        // leads nowhere, gives FsError::exists and is left untouched.
        int fd = ::openat(at.directory(), at.name.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            return LastError();
        file = std::make_unique<PosixFile>(fd);
        return FsError::none;
    }

    FsError stat(const std::string& path, NodeInfo& info) override {
        info = {};
        struct stat st {};
        std::string relative;
        // The root has no parent inside the tree and locate() refuses it, so it is described
        // through its own descriptor.
        if (RelativeToRoot(path_, path, relative) && relative.empty()) {
            if (::fstat(root_.get(), &st) != 0)
                return LastError();
            Describe(st, info);
            return FsError::none;
        }
        Location at;
        FsError error = locate(path, at);
        // A missing folder on the way makes the path missing, which is no error: `info` keeps
        // NodeKind::missing. The same goes for a path below a regular file, since ENOTDIR also
        // maps to FsError::notFound.
        if (error == FsError::notFound)
            return FsError::none;
        if (error != FsError::none)
            return error;
        if (::fstatat(at.directory(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT || errno == ENOTDIR ? FsError::none : LastError();
        Describe(st, info);
        return FsError::none;
    }

    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override {
        int fd = -1;
        FsError error = openDirectory(directory, fd);
        // ListDirectory closes `fd`, so it must not be closed here as well.
        return error != FsError::none ? error : ListDirectory(fd, entries);
    }

    FsError makeDirectory(const std::string& path) override {
        Location at;
        FsError error = locate(path, at);
        // Makes one level: a missing parent already failed in locate() with FsError::notFound.
        if (error == FsError::none && ::mkdirat(at.directory(), at.name.c_str(), 0777) != 0)
            error = LastError();
        return error;
    }

    FsError removeDirectory(const std::string& path) override {
        Location at;
        FsError error = locate(path, at);
        // POSIX lets a system report a directory that still has entries as EEXIST or ENOTEMPTY.
        // FromErrno would turn the first into FsError::exists, so it is translated here.
        if (error == FsError::none &&
            ::unlinkat(at.directory(), at.name.c_str(), AT_REMOVEDIR) != 0)
            error = errno == EEXIST ? FsError::notEmpty : LastError();
        return error;
    }

    FsError rename(const std::string& from, const std::string& to) override {
        // Both parents stay open until renameat returns, so neither can be swapped for a link
        // between its check and the rename.
        Location source, target;
        FsError error = locate(from, source);
        if (error == FsError::none)
            error = locate(to, target);
        if (error == FsError::none && ::renameat(source.directory(), source.name.c_str(),
                                                 target.directory(), target.name.c_str()) != 0)
            error = LastError();
        return error;
    }

    FsError remove(const std::string& path) override {
        Location at;
        FsError error = locate(path, at);
        // Without AT_REMOVEDIR this removes a name that is not a directory; a link is itself
        // removed, not what it points to.
        if (error == FsError::none && ::unlinkat(at.directory(), at.name.c_str(), 0) != 0)
            error = LastError();
        return error;
    }

    // `path` is checked as text and need not exist yet; the answer is for the file system that
    // holds the root.
    FsError freeSpace(const std::string& path, uint64_t& bytes) override {
        std::string relative;
        if (!RelativeToRoot(path_, path, relative))
            return FsError::accessDenied;
        struct statvfs st {};
        if (::fstatvfs(root_.get(), &st) != 0)
            return LastError();
        // Blocks open to unprivileged users times the fragment size: 1000 blocks of 4096 bytes
        // give 4096000. The cast comes first so that the product is 64-bit even where the fields
        // are narrower.
        bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        return FsError::none;
    }

    FsError syncDirectory(const std::string& directory) override {
        int fd = -1;
        FsError error = openDirectory(directory, fd);
        if (error != FsError::none)
            return error;
        error = ::fsync(fd) == 0 ? FsError::none : LastError();
        ::close(fd);
        return error;
    }

    // The new tree owns its descriptor, so it does not depend on this one staying alive. It
    // expects paths that start with `directory`.
    FsError openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) override {
        int fd = -1;
        FsError error = openDirectory(directory, fd);
        if (error == FsError::none)
            tree = std::make_unique<PosixTree>(fd, directory);
        return error;
    }

    FsError lock() override {
        // The lock belongs to the open directory, so it ends when root_ is closed or the process
        // dies, and leaves no file behind. It is advisory: it holds off those who also call flock,
        // even a second tree on the same directory in this process. LOCK_NB answers at once
        // instead of waiting.
        if (::flock(root_.get(), LOCK_EX | LOCK_NB) == 0)
            return FsError::none;
        return errno == EWOULDBLOCK ? FsError::inUse : LastError();
    }

private:
    // The directory that holds a path's last component, and that component.
    struct Location {
        Descriptor opened; // the directory when it is not the root itself
        int root = -1;
        std::string name;
        int directory() const { return opened.get() >= 0 ? opened.get() : root; }
    };

    // For root/a/b/c.txt, `at` ends up with the folder a/b open and the name "c.txt"; for
    // root/c.txt nothing is opened and directory() is the root. The last component need not exist.
    // `at` must be fresh, because the walk starts from whatever it already holds. The root itself
    // is refused, having no last name.
    FsError locate(const std::string& path, Location& at) {
        std::string relative;
        if (!RelativeToRoot(path_, path, relative) || relative.empty())
            return FsError::accessDenied;
        std::vector<std::string> components = SplitPath(relative);
        at.root = root_.get();
        at.name = components.back();
        // A deep file's folder costs one call instead of two for each folder.
        if (components.size() > 2) {
            std::string folderPath = components[0];
            for (std::size_t i = 1; i + 1 < components.size(); ++i)
                folderPath += '/' + components[i];
            // When this fails, `at` is still at the root, and the walk below starts over to
            // succeed or to find the exact error.
            const int folder = OpenBeneath(at.root, folderPath);
            if (folder >= 0) {
                at.opened.reset(folder);
                return FsError::none;
            }
        }
        for (std::size_t i = 0; i + 1 < components.size(); ++i) {
            int next = -1;
            FsError error = descend(at.directory(), components[i], next);
            if (error != FsError::none)
                return error;
            // Closes the folder above, which was needed just to open this one.
            at.opened.reset(next);
        }
        return FsError::none;
    }

    // Opens a directory below the root (or the root again) as a new descriptor.
    FsError openDirectory(const std::string& path, int& fd) {
        std::string relative;
        if (!RelativeToRoot(path_, path, relative))
            return FsError::accessDenied;
        if (relative.empty()) {
            // Opening "." gives an open directory of its own, where dup would share the read
            // position: a second listing would then start where the first one ended.
            fd = ::openat(root_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return fd >= 0 ? FsError::none : LastError();
        }
        Location at;
        FsError error = locate(path, at);
        return error != FsError::none ? error : descend(at.directory(), at.name, fd);
    }

    static FsError descend(int directory, const std::string& name, int& fd) {
        // The flags refuse a link as well as anything that is not a directory; on failure `fd` is
        // -1.
        fd = ::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return FsError::none;
        int error = errno;
        struct stat st {};
        // Systems differ in the errno for a link opened this way, and ENOTDIR also means a plain
        // file. A look at the name itself settles it: FsError::link for a link, FsError::notFound
        // for a file. The errno was saved above because this call may change it.
        if ((error == ELOOP || error == ENOTDIR) &&
            ::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(st.st_mode))
            return FsError::link;
        return FromErrno(error);
    }

    // Held as long as the tree lives: it is the start of each walk and carries the run lock.
    Descriptor root_;
    std::string path_;
};

// Works on paths as the kernel resolves them, so links among the folders are followed; confinement
// comes from openTree. kindOf is inherited and costs the same as stat.
class PosixFileSystem : public FileSystem {
public:
    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override {
        // A link at the last name is followed here, unlike in openUpdate below and in the tree.
        return OpenRegular(AT_FDCWD, path.c_str(), O_RDONLY, file);
    }

    FsError openUpdate(const std::string& path, std::unique_ptr<File>& file,
                       NodeInfo& info) override {
        return OpenRegular(AT_FDCWD, path.c_str(), O_RDWR | O_NOFOLLOW, file, &info);
    }

    FsError create(const std::string& path, std::unique_ptr<File>& file) override {
        // O_TRUNC empties an existing file in place, so its other hard links see the change too.
        // The tree's create refuses instead.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            return LastError();
        file = std::make_unique<PosixFile>(fd);
        return FsError::none;
    }

    FsError stat(const std::string& path, NodeInfo& info) override {
        struct stat st {};
        info = {};
        // lstat reports a link as a link. A missing path leaves the cleared `info`, whose kind is
        // NodeKind::missing.
        if (::lstat(path.c_str(), &st) != 0)
            return errno == ENOENT || errno == ENOTDIR ? FsError::none : LastError();
        Describe(st, info);
        return FsError::none;
    }

    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override {
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return fd < 0 ? LastError() : ListDirectory(fd, entries);
    }

    FsError makeDirectory(const std::string& path) override {
        return ::mkdir(path.c_str(), 0777) == 0 ? FsError::none : LastError();
    }

    FsError removeDirectory(const std::string& path) override {
        if (::rmdir(path.c_str()) == 0)
            return FsError::none;
        // As in the tree, EEXIST here means that entries are left.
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
        // Unlike in the tree, `path` itself has to exist, or this fails with FsError::notFound.
        if (::statvfs(path.c_str(), &st) != 0)
            return LastError();
        bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
        return FsError::none;
    }

    FsError syncDirectory(const std::string& directory) override {
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return LastError();
        // The error is taken before the close, which could change errno.
        FsError error = ::fsync(fd) == 0 ? FsError::none : LastError();
        ::close(fd);
        return error;
    }

    // The directory itself may be reached through links: it is the one the
    // caller named. Only what lies below it is walked without following any.
    FsError openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) override {
        int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return LastError();
        tree = std::make_unique<PosixTree>(fd, directory);
        return FsError::none;
    }
};

} // namespace

FileSystem& SystemFileSystem() {
    // Built on the first call, which C++ makes safe between threads, and shared by all callers; it
    // has no fields to guard.
    static PosixFileSystem system;
    return system;
}

} // namespace engine
