/*
 * Wraps a file system so that a caller can make a chosen operation fail, or make everything from
 * some point on fail as if the machine had died. Calls on the public class go to a forwarder,
 * which first asks FaultyFileSystem::next for a verdict and reaches the wrapped object only when
 * that is FsError::none. Files and directory trees opened this way are wrapped too and report to
 * the same next, so one running count numbers the operations across all of them. The wrappers hold
 * plain references to the FaultyFileSystem, so it must outlive them.
 */
#include "engine/fs/testing/FaultyFileSystem.h"

namespace engine {
namespace {

class FaultyFile : public File {
public:
    FaultyFile(FaultyFileSystem& system, std::string path, std::unique_ptr<File> inner)
        : system_(system), path_(std::move(path)), inner_(std::move(inner)) {}

    FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) override {
        // Cleared before the verdict, so an injected failure reports zero bytes read instead of
        // leaving the caller's old value.
        got = 0;
        FsError error = system_.next("read", path_);
        return error != FsError::none ? error : inner_->readAt(offset, buffer, length, got);
    }
    FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        FsError error = system_.next("write", path_);
        return error != FsError::none ? error : inner_->writeAt(offset, data, length);
    }
    FsError size(uint64_t& bytes) override {
        FsError error = system_.next("size", path_);
        return error != FsError::none ? error : inner_->size(bytes);
    }
    FsError sync() override {
        FsError error = system_.next("sync", path_);
        return error != FsError::none ? error : inner_->sync();
    }
    FsError close() override {
        // An injected failure returns before inner_->close() is reached, so the wrapped file has
        // not been closed through this call.
        FsError error = system_.next("close", path_);
        return error != FsError::none ? error : inner_->close();
    }
    FsError setExecutable(bool executable) override {
        FsError error = system_.next("setExecutable", path_);
        return error != FsError::none ? error : inner_->setExecutable(executable);
    }

private:
    FaultyFileSystem& system_;
    // The path as given at opening. It is what next reports for later operations, even if the file
    // has since been renamed.
    std::string path_;
    std::unique_ptr<File> inner_;
};

// Every operation of `Interface`, counted by `system` and passed to `inner`.
template <typename Interface, typename Inner> class Forwarder : public Interface {
public:
    Forwarder(FaultyFileSystem& system, Inner& inner) : system_(system), inner_(inner) {}

    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override {
        FsError error = system_.next("openRead", path);
        return error != FsError::none ? error : wrap(inner_.openRead(path, file), path, file);
    }
    FsError openUpdate(const std::string& path, std::unique_ptr<File>& file,
                       NodeInfo& info) override {
        FsError error = system_.next("openUpdate", path);
        return error != FsError::none ? error
                                      : wrap(inner_.openUpdate(path, file, info), path, file);
    }
    FsError create(const std::string& path, std::unique_ptr<File>& file) override {
        FsError error = system_.next("create", path);
        return error != FsError::none ? error : wrap(inner_.create(path, file), path, file);
    }
    FsError stat(const std::string& path, NodeInfo& info) override {
        FsError error = system_.next("stat", path);
        return error != FsError::none ? error : inner_.stat(path, info);
    }
    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override {
        FsError error = system_.next("list", directory);
        return error != FsError::none ? error : inner_.list(directory, entries);
    }
    FsError makeDirectory(const std::string& path) override {
        FsError error = system_.next("makeDirectory", path);
        return error != FsError::none ? error : inner_.makeDirectory(path);
    }
    FsError removeDirectory(const std::string& path) override {
        FsError error = system_.next("removeDirectory", path);
        return error != FsError::none ? error : inner_.removeDirectory(path);
    }
    FsError rename(const std::string& from, const std::string& to) override {
        FsError error = system_.next("rename", from, to);
        return error != FsError::none ? error : inner_.rename(from, to);
    }
    FsError remove(const std::string& path) override {
        FsError error = system_.next("remove", path);
        return error != FsError::none ? error : inner_.remove(path);
    }
    FsError discard(const std::string& path) override {
        FsError error = system_.next("discard", path);
        return error != FsError::none ? error : inner_.discard(path);
    }
    FsError freeSpace(const std::string& path, uint64_t& bytes) override {
        FsError error = system_.next("freeSpace", path);
        if (error != FsError::none)
            return error;
        // Tested after next, so an injected failure wins over a reported figure. When a figure is
        // set, it answers for any path and the wrapped object is not asked.
        if (std::optional<uint64_t> reported = system_.reportedFreeSpace()) {
            bytes = *reported;
            return FsError::none;
        }
        return inner_.freeSpace(path, bytes);
    }
    FsError syncDirectory(const std::string& directory) override {
        FsError error = system_.next("syncDirectory", directory);
        return error != FsError::none ? error : inner_.syncDirectory(directory);
    }
    FsError openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) override;

protected:
    FaultyFileSystem& system_;
    Inner& inner_;

private:
    // The inner open call is an argument here, so it has already run and filled `file` by the time
    // this body starts. On success the raw file moves into a FaultyFile that takes its place in
    // the same pointer; on error `file` stays as the inner call left it.
    FsError wrap(FsError error, const std::string& path, std::unique_ptr<File>& file) {
        if (error == FsError::none)
            file = std::make_unique<FaultyFile>(system_, path, std::move(file));
        return error;
    }
};

// A directory tree that owns what it forwards to, whereas the base class only refers to it. Paths
// reach next just as the caller passed them, without the tree's own directory in front.
class FaultyTree : public Forwarder<DirectoryTree, DirectoryTree> {
public:
    // `inner` must not be null. The base is initialised before owned_, so *inner is read while the
    // pointer is still set; the move then hands over ownership without moving the object, and
    // inner_ stays valid.
    FaultyTree(FaultyFileSystem& system, std::unique_ptr<DirectoryTree> inner)
        : Forwarder(system, *inner), owned_(std::move(inner)) {}

    FsError lock() override {
        FsError error = system_.next("lock", {});
        return error != FsError::none ? error : inner_.lock();
    }

private:
    std::unique_ptr<DirectoryTree> owned_;
};

// Defined after FaultyTree because it constructs one, while FaultyTree itself derives from
// Forwarder. A tree opened from a tree is wrapped the same way.
template <typename Interface, typename Inner>
FsError Forwarder<Interface, Inner>::openTree(const std::string& directory,
                                              std::unique_ptr<DirectoryTree>& tree) {
    FsError error = system_.next("openTree", directory);
    // A local receives the inner result, so `tree` is assigned only on success and keeps its old
    // value on any error.
    std::unique_ptr<DirectoryTree> inner;
    if (error == FsError::none)
        error = inner_.openTree(directory, inner);
    if (error == FsError::none)
        tree = std::make_unique<FaultyTree>(system_, std::move(inner));
    return error;
}

} // namespace

// *this is not fully constructed yet, but Forwarder's constructor only stores the reference.
// `inner` is not owned and must outlive this object.
FaultyFileSystem::FaultyFileSystem(FileSystem& inner)
    : forwarder_(std::make_unique<Forwarder<FileSystem, FileSystem>>(*this, inner)) {}

// Fails one operation only: with n = 3, operation 3 returns `error` and operation 4 goes ahead. An
// n that count_ has already reached has no effect.
void FaultyFileSystem::failAt(uint64_t n, FsError error) {
    failAt_ = n;
    failWith_ = error;
}

// Unlike failAt, this is lasting: operation n and all after it fail. An n already passed makes the
// next operation fail without running onCrash_. Zero means no crash point, though a set crashName_
// can still establish one.
void FaultyFileSystem::crashAt(uint64_t n) {
    crashAt_ = n;
}

FsError FaultyFileSystem::next(const char* name, const std::string& path, const std::string& to) {
    // Recursive, so that onCrash_ and observer_, which run under the lock, may call back into this
    // file system on the same thread. The lock ends with this function, so forwarded operations on
    // different threads can still overlap.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    ++count_;
    // The first operation with the chosen name fixes the crash point at its own number. If that is
    // operation 7, crashAt_ becomes 7 and the test below stops this same call.
    if (crashAt_ == 0 && !crashName_.empty() && crashName_ == name)
        crashAt_ = count_;
    if (crashAt_ != 0 && count_ >= crashAt_) {
        // Equality makes the callback run once, at the crash point itself. An operation made from
        // inside it gets a higher number, so it returns FsError::io without calling back again.
        if (count_ == crashAt_ && onCrash_)
            onCrash_();
        return FsError::io;
    }
    // Comes after the crash test, so when both name the same operation the crash wins.
    if (count_ == failAt_)
        return failWith_;
    // Reached only by operations about to be forwarded, and before they run; those stopped above
    // are not observed.
    if (observer_)
        observer_({count_, name, path, to});
    return FsError::none;
}

// This and the methods below leave the call to next to forwarder_. Calling it here as well would
// count each request twice and shift the numbers given to failAt and crashAt.
FsError FaultyFileSystem::openRead(const std::string& path, std::unique_ptr<File>& file) {
    return forwarder_->openRead(path, file);
}

FsError FaultyFileSystem::openUpdate(const std::string& path, std::unique_ptr<File>& file,
                                     NodeInfo& info) {
    return forwarder_->openUpdate(path, file, info);
}

FsError FaultyFileSystem::create(const std::string& path, std::unique_ptr<File>& file) {
    return forwarder_->create(path, file);
}

FsError FaultyFileSystem::stat(const std::string& path, NodeInfo& info) {
    return forwarder_->stat(path, info);
}

FsError FaultyFileSystem::list(const std::string& directory, std::vector<DirEntry>& entries) {
    return forwarder_->list(directory, entries);
}

FsError FaultyFileSystem::makeDirectory(const std::string& path) {
    return forwarder_->makeDirectory(path);
}

FsError FaultyFileSystem::removeDirectory(const std::string& path) {
    return forwarder_->removeDirectory(path);
}

FsError FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    return forwarder_->rename(from, to);
}

FsError FaultyFileSystem::remove(const std::string& path) {
    return forwarder_->remove(path);
}

FsError FaultyFileSystem::discard(const std::string& path) {
    return forwarder_->discard(path);
}

FsError FaultyFileSystem::freeSpace(const std::string& path, uint64_t& bytes) {
    return forwarder_->freeSpace(path, bytes);
}

FsError FaultyFileSystem::syncDirectory(const std::string& directory) {
    return forwarder_->syncDirectory(directory);
}

FsError FaultyFileSystem::openTree(const std::string& directory,
                                   std::unique_ptr<DirectoryTree>& tree) {
    return forwarder_->openTree(directory, tree);
}

} // namespace engine
