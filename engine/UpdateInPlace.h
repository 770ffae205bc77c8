#pragma once
// A file whose new version has its old size and differs from it in a few
// bytes is updated where it is instead of replaced: writing, flushing and
// deleting a whole copy of a large file costs far more than its changes.
// What it takes are the stretches of the file that change, with their old
// bytes and their new ones. The old bytes go to disk first, as the file's
// undo record (kUndoSuffix beside it), so that an interrupted run can put
// them back; only then, at the commit, is the file written.
//
// Layout of an undo record, little-endian:
//     0   8  magic "ZTRUNDO1"
//     8   8  the file's size
//    16   4  number of stretches N
//    20      N stretches: offset (8), length L (4), the L old bytes
// The stretches follow one another, apart, and each lies inside the file.
#include "engine/FileDigest.h"
#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <vector>

namespace engine {

// Files from this size on are worth the undo record's flush.
constexpr uint64_t kUpdateInPlaceFrom = uint64_t{1} << 20;
// Changed bytes beyond which a file is written anew: the share of the file
// above which its changes cost about as much to write, to record and to
// seek to as a new copy, and a cap on what a run holds in memory for it.
constexpr uint64_t kUpdateInPlaceShare = 16;
constexpr uint64_t kMaxChangedBytes = uint64_t{1} << 20;
constexpr std::size_t kMaxStretches = 16384;
// No record the engine writes is larger.
constexpr uint64_t kMaxUndoRecord = 20 + kMaxStretches * 12 + kMaxChangedBytes;

// The stretches of a file that change, kept as its undo record holds them
// (each stretch with its old bytes), and their new bytes, one stretch's
// after the other's (none in a record read back).
struct Stretches {
    explicit Stretches(uint64_t fileSize = 0);
    std::size_t count() const;
    void add(uint64_t offset, const uint8_t* was, const uint8_t* now, std::size_t length);

    std::vector<uint8_t> record;
    std::vector<uint8_t> newBytes;
};

// The changed bytes a file of `size` bytes may have to be updated in place.
inline uint64_t ChangedBytesBudget(uint64_t size) {
    return size / kUpdateInPlaceShare < kMaxChangedBytes ? size / kUpdateInPlaceShare
                                                         : kMaxChangedBytes;
}

// Whether `record` is an undo record of a file of `fileSize` bytes, its
// stretches one after the other, apart, inside the file.
bool IsUndoRecord(const std::vector<uint8_t>& record, uint64_t fileSize);

enum class StretchBytes { old, updated };
// Writes each stretch's old or new bytes into `file`, at its offset.
FsError WriteStretches(File& file, const Stretches& stretches, StretchBytes which);

// The digest of the `size` bytes of `file` with each stretch's old bytes in
// place of what the file holds there: what putting them back would give.
FsError DigestWithOldBytes(File& file, uint64_t size, const Stretches& stretches, DigestPool& pool,
                           Digest& digest);

} // namespace engine
