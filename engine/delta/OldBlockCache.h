#pragma once
// The old version as the decoder reads it: aligned blocks in a fixed,
// direct-mapped cache. A delta walks the old version mostly forward, with
// jumps back and ahead to code and data that moved, and in a large file that
// was poorly matched, jumps anywhere. Small blocks keep a far jump cheap;
// when the reads run forward, the blocks that follow the missing one are read
// with it in one call. Each byte of the old version is read about once when
// the jumps stay within the cache's reach, and the memory stays fixed
// whatever the file's size.
#include "engine/delta/Delta.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace delta {

class OldBlockCache {
public:
    static constexpr std::size_t kBlockBytes = std::size_t{4} << 10;
    static constexpr std::size_t kReadAheadBlocks = 16;
    // Far enough that the real and synthetic pairs still read each old byte
    // about once (at most 1.02 times), and small enough that its pages are
    // few to fault in and stay in the processor's caches: a decode in a
    // fresh process, whose every page of the cache is a fault, took 4-9 %
    // longer at 4 MiB, and at 16 MiB the same pairs decoded 10-30 % slower.
    static constexpr std::size_t kDefaultCapacity = std::size_t{256} << 10;

    // `capacity` is rounded down to a power of two of blocks, at least
    // kReadAheadBlocks; a smaller old version takes only the power of two of
    // blocks that holds it.
    explicit OldBlockCache(Source& source, std::size_t capacity = kDefaultCapacity);

    uint64_t size() const { return size_; }

    // At least one and at most `length` bytes at `position` (which must lie in
    // the old version), up to the end of its block; nullptr when the source
    // failed.
    const uint8_t* bytes(uint64_t position, std::size_t length, std::size_t& got) {
        const uint64_t block = position / kBlockBytes;
        const auto slot = static_cast<std::size_t>(block & slotMask_);
        if (tags_[slot] != block && !load(block, slot)) {
            return nullptr;
        }
        const auto offset = static_cast<std::size_t>(position % kBlockBytes);
        const std::size_t inBlock = blockLength(block) - offset;
        got = length < inBlock ? length : inBlock;
        return storage_.get() + slot * kBlockBytes + offset;
    }

    // Copies the `length` bytes at `position`, which must lie in the old
    // version; false when the source failed.
    bool copy(uint64_t position, uint8_t* out, std::size_t length) {
        std::size_t got = 0;
        const uint8_t* data = bytes(position, length, got);
        if (data != nullptr && got == length) {
            std::memcpy(out, data, length);
            return true;
        }
        return copyAcross(position, out, length);
    }

private:
    // The length of a block of the old version: all are whole but the last.
    std::size_t blockLength(uint64_t block) const {
        return block == lastBlock_ ? lastBlockLength_ : kBlockBytes;
    }
    bool load(uint64_t block, std::size_t slot);
    bool copyAcross(uint64_t position, uint8_t* out, std::size_t length);

    Source& source_;
    uint64_t size_;
    uint64_t blocksInFile_;
    uint64_t lastBlock_;
    std::size_t lastBlockLength_;
    std::size_t slots_;
    uint64_t slotMask_;
    std::unique_ptr<uint8_t[]> storage_; // not cleared: only what is read is touched
    std::vector<uint64_t> tags_;         // the block each slot holds, UINT64_MAX for none
};

} // namespace delta
