#pragma once
// The codec's streams over the engine's files. Each adapter keeps the first
// file-system error it met, so that a failed codec call can say what failed.
#include "engine/FileDigest.h"
#include "engine/delta/Delta.h"
#include "engine/fs/FileSystem.h"

#include <array>

namespace engine {

class FileSource : public delta::Source {
public:
    FileSource(File& file, uint64_t size) : file_(file), size_(size) {}
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override;
    FsError error() const { return error_; }

private:
    File& file_;
    uint64_t size_;
    FsError error_ = FsError::none;
};

class EmptySource : public delta::Source {
public:
    uint64_t size() const override { return 0; }
    bool readAt(uint64_t, void*, std::size_t length) override { return length == 0; }
};

// A stretch of a file, read from its start to its end. Small reads are served
// from one read ahead of them: a stream's header and its chunks' come a byte
// at a time, and each byte was a read of the patch file of its own, 27 for
// each file a patch writes.
class FileRangeReader : public delta::Reader {
public:
    FileRangeReader(File& file, uint64_t offset, uint64_t length)
        : file_(file), offset_(offset), remaining_(length) {}
    std::ptrdiff_t read(void* buffer, std::size_t length) override;
    FsError error() const { return error_; }

private:
    static constexpr std::size_t kSmallRead = 64;
    static constexpr std::size_t kReadAhead = 4096;

    // Reads exactly `length` bytes of what remains.
    bool take(void* buffer, std::size_t length);

    File& file_;
    uint64_t offset_;
    uint64_t remaining_;
    FsError error_ = FsError::none;
    std::array<uint8_t, kReadAhead> ahead_;
    std::size_t aheadAt_ = 0;
    std::size_t aheadEnd_ = 0;
};

// Every 256 KiB a FileSink writes are flushed in the background (see
// File::startSync): the final flush of a 4 MB file then waits 3 ms here
// instead of 6, of a 69 MB one 10 ms instead of 50; files under a megabyte,
// which a flush every megabyte missed, apply 4-5 % faster. Flushes asked for
// while one runs make one more.
constexpr uint64_t kStartSyncEvery = 256u << 10;

// Writes a file from `start` on. Every few MiB it has the system start moving
// the written bytes to the disk, so that the final sync finds little left to do.
class FileSink : public delta::Sink {
public:
    explicit FileSink(File& file, uint64_t start = 0) : file_(file), start_(start) {}
    bool write(const void* data, std::size_t length) override;
    uint64_t size() const { return position_; }
    FsError error() const { return error_; }

private:
    File& file_;
    uint64_t start_;
    uint64_t position_ = 0;
    uint64_t unsynced_ = 0;
    FsError error_ = FsError::none;
};

// A FileSink from the file's start that also digests what it writes, on the
// pool's threads; `size` is what will be written.
class HashingFileSink : public delta::Sink {
public:
    HashingFileSink(File& file, DigestPool& pool, uint64_t size) : sink_(file), digester_(pool) {
        digester_.expect(size);
    }
    bool write(const void* data, std::size_t length) override;
    uint64_t size() const { return sink_.size(); }
    Digest finish() { return digester_.finish(); }
    FsError error() const { return sink_.error(); }

private:
    FileSink sink_;
    FileDigester digester_;
};

} // namespace engine
