#pragma once
// The patch file: a header, a table of entries (one per path) and the entries'
// streams. Layout (docs/patch-format.md); all numbers little-endian:
//
//   header, 64 bytes:
//     0   8  magic "ZTRPATCH"
//     8   4  format version (kFormatVersion)
//    12   4  number of entries N
//    16   8  size of the whole file in bytes
//    24   8  size of the entry table T in bytes
//    32  32  SHA-256 of the whole file, computed with these 32 bytes zero
//   entry table, T bytes from offset 64: N entries of 48 + L bytes, then
//   their sources:
//     0   1  kind (ChangeKind)
//     1   1  flags (kEntryExecutable; zero when the kind has no new file)
//     2   2  path length L
//     4   2  number of sources V: 1 for a file, 0 for a directory
//     6   2  zero
//     8   8  new size          } zero when the kind has no new file
//    16  32  new SHA-256       }
//    48   L  path, '/'-separated, relative to the product directory
//   each source, 64 + 4 R bytes:
//     0   8  old size          } zero when the kind has no old file
//     8  32  old SHA-256       }
//    40   8  stream offset     } zero when the kind has no stream
//    48   8  stream length     }
//    56   2  number of references R (at most kMaxReferences; 0 without a stream)
//    58   6  zero
//    64  4R  references: indexes of earlier entries with a new file
//   streams, from 64 + T to the end: the streams of the entries that have
//   one, in entry order, back to back. A stream is a delta whose old side is
//   the new versions of the references, in order, followed by the entry's
//   old version.
#include "engine/Sha256.h"
#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

constexpr char kPatchMagic[8] = {'Z', 'T', 'R', 'P', 'A', 'T', 'C', 'H'};
// Versions 1 and 2 never shipped (deflated streams; no references). They are
// not read.
constexpr uint32_t kFormatVersion = 3;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kDigestOffset = 32;
constexpr std::size_t kEntryFixedSize = 48;
constexpr std::size_t kSourceFixedSize = 64;
constexpr std::size_t kMaxReferences = 4;
constexpr uint32_t kMaxEntries = 1000000;
constexpr uint64_t kMaxTableSize = 64u << 20;

enum class ChangeKind : uint8_t {
    changed = 1,          // a file rebuilt from its old version by a delta stream
    added = 2,            // a new file, its stream a delta from an empty file
    removed = 3,          // a file deleted
    directoryAdded = 4,   // a directory created
    directoryRemoved = 5, // a directory deleted (left in place if it holds other files)
};

const char* ChangeKindName(ChangeKind kind);
bool HasOldFile(ChangeKind kind);
bool HasNewFile(ChangeKind kind);
inline bool HasStream(ChangeKind kind) {
    return HasNewFile(kind);
}
inline bool IsDirectoryKind(ChangeKind kind) {
    return kind == ChangeKind::directoryAdded || kind == ChangeKind::directoryRemoved;
}

// Entry flags: the new version may be run (POSIX systems set its mode bits).
constexpr uint8_t kEntryExecutable = 0x01;

struct PatchEntry {
    ChangeKind kind = ChangeKind::changed;
    uint8_t flags = 0;
    std::string path;
    uint64_t oldSize = 0;
    Digest oldDigest{};
    uint64_t newSize = 0;
    Digest newDigest{};
    uint64_t streamOffset = 0;
    uint64_t streamLength = 0;
    // Earlier entries whose new versions come before the old version in the
    // base the stream is decoded against, so that a file can be made from
    // another file the patch writes.
    std::vector<uint32_t> references;
};

struct Patch {
    uint32_t version = kFormatVersion;
    uint64_t fileSize = 0;
    Digest digest{};
    std::vector<PatchEntry> entries;
};

// Reads and checks a whole patch file before anything is done with it: magic,
// version, size, digest, every field and path, and the entries against each
// other (no two paths equal after case folding, nothing under a file, nothing
// new under a removed directory, nothing old under an added one). On failure
// `problem` says what is wrong and `patch` is unusable.
bool ReadPatch(File& file, Patch& patch, std::string& problem);

// Whether the entries describe one consistent change of a tree (the last of
// ReadPatch's checks): no two paths equal after case folding, but for a file
// removed and a file or directory added in another letter case; nothing
// under a file; nothing new under a removed directory, nothing old under an
// added one.
bool CheckEntries(const std::vector<PatchEntry>& entries, std::string& problem);

// Serialisation for writers of patch files.
uint64_t EntryTableSize(const std::vector<PatchEntry>& entries);
std::vector<uint8_t> EncodeHeader(const Patch& patch, uint64_t tableSize);
std::vector<uint8_t> EncodeEntryTable(const std::vector<PatchEntry>& entries);

} // namespace engine
