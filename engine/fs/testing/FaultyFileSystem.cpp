#include "engine/fs/testing/FaultyFileSystem.h"

namespace engine {
namespace {

class FaultyFile : public File {
public:
    FaultyFile(FaultyFileSystem& system, std::unique_ptr<File> inner)
        : system_(system), inner_(std::move(inner)) {}

    FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) override {
        got = 0;
        FsError error = system_.next();
        return error != FsError::none ? error : inner_->readAt(offset, buffer, length, got);
    }
    FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        FsError error = system_.next();
        return error != FsError::none ? error : inner_->writeAt(offset, data, length);
    }
    FsError size(uint64_t& bytes) override {
        FsError error = system_.next();
        return error != FsError::none ? error : inner_->size(bytes);
    }
    FsError sync() override {
        FsError error = system_.next();
        return error != FsError::none ? error : inner_->sync();
    }
    FsError close() override {
        FsError error = system_.next();
        return error != FsError::none ? error : inner_->close();
    }

private:
    FaultyFileSystem& system_;
    std::unique_ptr<File> inner_;
};

} // namespace

void FaultyFileSystem::failAt(uint64_t n, FsError error) {
    failAt_ = n;
    failWith_ = error;
}

void FaultyFileSystem::crashAt(uint64_t n) {
    crashAt_ = n;
}

FsError FaultyFileSystem::next() {
    ++count_;
    if (crashAt_ != 0 && count_ >= crashAt_) {
        if (count_ == crashAt_ && onCrash_)
            onCrash_();
        return FsError::io;
    }
    if (count_ == failAt_)
        return failWith_;
    return FsError::none;
}

FsError FaultyFileSystem::wrap(FsError error, std::unique_ptr<File>& file) {
    if (error == FsError::none)
        file = std::make_unique<FaultyFile>(*this, std::move(file));
    return error;
}

FsError FaultyFileSystem::openRead(const std::string& path, std::unique_ptr<File>& file) {
    FsError error = next();
    return error != FsError::none ? error : wrap(inner_.openRead(path, file), file);
}

FsError FaultyFileSystem::create(const std::string& path, std::unique_ptr<File>& file) {
    FsError error = next();
    return error != FsError::none ? error : wrap(inner_.create(path, file), file);
}

FsError FaultyFileSystem::stat(const std::string& path, NodeInfo& info) {
    FsError error = next();
    return error != FsError::none ? error : inner_.stat(path, info);
}

FsError FaultyFileSystem::list(const std::string& directory, std::vector<DirEntry>& entries) {
    FsError error = next();
    return error != FsError::none ? error : inner_.list(directory, entries);
}

FsError FaultyFileSystem::makeDirectory(const std::string& path) {
    FsError error = next();
    return error != FsError::none ? error : inner_.makeDirectory(path);
}

FsError FaultyFileSystem::removeDirectory(const std::string& path) {
    FsError error = next();
    return error != FsError::none ? error : inner_.removeDirectory(path);
}

FsError FaultyFileSystem::rename(const std::string& from, const std::string& to) {
    FsError error = next();
    return error != FsError::none ? error : inner_.rename(from, to);
}

FsError FaultyFileSystem::remove(const std::string& path) {
    FsError error = next();
    return error != FsError::none ? error : inner_.remove(path);
}

FsError FaultyFileSystem::freeSpace(const std::string& path, uint64_t& bytes) {
    FsError error = next();
    if (error != FsError::none)
        return error;
    if (freeSpace_) {
        bytes = *freeSpace_;
        return FsError::none;
    }
    return inner_.freeSpace(path, bytes);
}

FsError FaultyFileSystem::syncDirectory(const std::string& directory) {
    FsError error = next();
    return error != FsError::none ? error : inner_.syncDirectory(directory);
}

} // namespace engine
