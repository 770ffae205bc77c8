/*
 * Turns file-system calls that report an FsError into plain read and write results, and keeps the
 * error in the object. FileSource reads at any offset within its size, FileRangeReader goes
 * forward through a range and buffers small reads, and FileSink writes forward from a start
 * offset, with HashingFileSink feeding a digester as well. A read that comes up short counts as an
 * I/O error.
 */
#include "engine/FileStreams.h"

#include <algorithm>
#include <cstring>

namespace engine {
bool FileSource::readAt(uint64_t offset, void* buffer, std::size_t length) {
    if (offset > size_ || length > size_ - offset) {
        error_ = FsError::io;
        return false;
    }
    std::size_t got = 0;
    FsError error = file_.readAt(offset, buffer, length, got);
    if (error == FsError::none && got != length)
        error = FsError::io; // the file shrank under us
    if (error != FsError::none) {
        error_ = error;
        return false;
    }
    return true;
}

std::ptrdiff_t FileRangeReader::read(void* buffer, std::size_t length) {
    if (aheadAt_ == aheadEnd_ && length < kSmallRead && remaining_ > 0) {
        const auto fill = static_cast<std::size_t>(std::min<uint64_t>(kReadAhead, remaining_));
        if (!take(ahead_.data(), fill))
            return -1;
        aheadAt_ = 0;
        aheadEnd_ = fill;
    }
    // May give fewer bytes than asked: with 10 left in the buffer, a read of 100 returns 10.
    // Direct reads wait until it is empty, as `offset_` already lies past the buffered bytes.
    if (aheadAt_ < aheadEnd_) {
        const std::size_t piece = std::min(length, aheadEnd_ - aheadAt_);
        std::memcpy(buffer, ahead_.data() + aheadAt_, piece);
        aheadAt_ += piece;
        return static_cast<std::ptrdiff_t>(piece);
    }
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(length, remaining_));
    if (want == 0)
        return 0;
    return take(buffer, want) ? static_cast<std::ptrdiff_t>(want) : -1;
}

bool FileRangeReader::take(void* buffer, std::size_t length) {
    std::size_t got = 0;
    FsError error = file_.readAt(offset_, buffer, length, got);
    if (error == FsError::none && got != length)
        error = FsError::io;
    if (error != FsError::none) {
        error_ = error;
        return false;
    }
    offset_ += length;
    remaining_ -= length;
    return true;
}

bool FileSink::write(const void* data, std::size_t length) {
    FsError error = file_.writeAt(start_ + position_, data, length);
    if (error != FsError::none) {
        error_ = error;
        return false;
    }
    position_ += length;
    unsynced_ += length;
    if (unsynced_ >= kStartSyncEvery) {
        file_.startSync();
        unsynced_ = 0;
    }
    return true;
}

bool HashingFileSink::write(const void* data, std::size_t length) {
    if (!sink_.write(data, length))
        return false;
    // Hashed only once written, so the digest covers no bytes of a write that failed.
    digester_.update(data, length);
    return true;
}

} // namespace engine
