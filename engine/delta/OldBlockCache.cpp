/*
 * Serves old-version reads from a direct-mapped table: a block's low bits pick its slot, and the
 * slot's tag tells which block is there. A miss in bytes() goes to load(), which fills that slot
 * and perhaps the ones after it. When bytes() yields less than copy() needs, copyAcross() gathers
 * the range block by block.
 */
#include "engine/delta/OldBlockCache.h"

#include <algorithm>

namespace delta {

namespace {

// Doubles until the file fits or the next doubling would pass the capacity: 5 blocks with room for
// 1024 get 8 slots.
std::size_t PowerOfTwoSlots(std::size_t capacityBlocks, uint64_t blocksInFile) {
    std::size_t slots = 1;
    while (slots < blocksInFile && slots * 2 <= capacityBlocks) {
        slots *= 2;
    }
    return slots;
}

} // namespace

OldBlockCache::OldBlockCache(Source& source, std::size_t capacity)
    : source_(source), size_(source.size()), blocksInFile_((size_ + kBlockBytes - 1) / kBlockBytes),
      lastBlock_(blocksInFile_ - 1),
      lastBlockLength_(static_cast<std::size_t>(size_ - (blocksInFile_ - 1) * kBlockBytes)),
      slots_(PowerOfTwoSlots(std::max(capacity / kBlockBytes, kReadAheadBlocks), blocksInFile_)),
      slotMask_(slots_ - 1), storage_(new uint8_t[slots_ * kBlockBytes]),
      tags_(slots_, UINT64_MAX) {}

bool OldBlockCache::load(uint64_t block, std::size_t slot) {
    // A run of reads going forward takes as many blocks after this one as
    // it has read before it, up to kReadAheadBlocks: a short jump costs one
    // small read, a long forward walk few large ones.
    std::size_t before = 0;
    while (before < std::min<uint64_t>(block, kReadAheadBlocks - 1) &&
           tags_[static_cast<std::size_t>((block - before - 1) & slotMask_)] ==
               block - before - 1) {
        ++before;
    }
    // Walking forward from block 0 loads 1, 2, 4, 8, then 16 blocks, unless the slots or the file
    // end sooner.
    const auto count = static_cast<std::size_t>(
        std::min<uint64_t>({before + 1, slots_ - slot, blocksInFile_ - block}));
    const std::size_t length = (count - 1) * kBlockBytes + blockLength(block + count - 1);
    // Cleared before the read overwrites the slots, so that after a failure they count as empty,
    // not as holding their former blocks.
    std::fill_n(tags_.begin() + static_cast<std::ptrdiff_t>(slot), count, UINT64_MAX);
    if (!source_.readAt(block * kBlockBytes, storage_.get() + slot * kBlockBytes, length)) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        tags_[slot + i] = block + i;
    }
    return true;
}

bool OldBlockCache::copyAcross(uint64_t position, uint8_t* out, std::size_t length) {
    while (length > 0) {
        std::size_t got = 0;
        const uint8_t* data = bytes(position, length, got);
        if (data == nullptr) {
            return false;
        }
        std::memcpy(out, data, got);
        out += got;
        position += got;
        length -= got;
    }
    return true;
}

} // namespace delta
