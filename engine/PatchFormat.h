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
//    32  32  digest of the whole file (FileDigest.h), computed with these 32 bytes zero
//   entry table, T bytes from offset 64: the baseline table, then N entries
//   of 48 + L bytes, each followed by its sources:
//   baseline table: 1 byte B (1 to kMaxBaselines), then B names, each a
//     length (1 byte, 1 to kMaxBaselineName) and that many bytes
//   entry:
//     0   1  kind (ChangeKind)
//     1   1  flags (kEntryExecutable; zero when the kind has no new file)
//     2   2  path length L
//     4   2  number of sources V: 1 to B for a file, 0 for a directory
//     6   2  zero
//     8   8  new size          } zero when the kind has no new file
//    16  32  new digest        }
//    48   L  path, '/'-separated, relative to the product directory
//   each source, 64 + 4 R bytes:
//     0   8  old size          } zero when the kind has no old file
//     8  32  old digest        }   or the source is "absent"
//    40   8  stream offset     } zero when the kind has no stream
//    48   8  stream length     }
//    56   2  number of references R (at most kMaxReferences; 0 without a stream)
//    58   1  source flags: bit 0 "absent", the old state is no file at all;
//              bit 1 "bridge", the stream makes another source's old version
//    59   1  bridge: the index of that source within the entry; else zero
//    60   4  releases: bit b set for each baseline b that holds this old state
//    64  4R  references: indexes of earlier entries with a new file
//   streams, from 64 + T to the end: the streams of the sources that have
//   one, in entry order and within an entry in source order, back to back. A
//   stream is a delta whose old side is the new versions of the references,
//   in order, followed by the source's old version; a bridge's stream makes
//   the old version of the source it names, whose stream then goes on from
//   there (to the new version, or to a further bridge's old version).
//   A baseline in no source of an entry that makes a file held its new
//   version already; one in no source of a removed file did not hold it.
#include "engine/Sha256.h"
#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

constexpr char kPatchMagic[8] = {'Z', 'T', 'R', 'P', 'A', 'T', 'C', 'H'};
// Versions 1 to 4 never shipped (deflated streams; no references; one old
// version only; plain SHA-256 of whole files and no bridges). They are not read.
constexpr uint32_t kFormatVersion = 5;
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kDigestOffset = 32;
constexpr std::size_t kEntryFixedSize = 48;
constexpr std::size_t kSourceFixedSize = 64;
constexpr std::size_t kMaxReferences = 4;
constexpr std::size_t kMaxBaselines = 32;
constexpr std::size_t kMaxBaselineName = 64;
constexpr uint8_t kSourceAbsent = 1;
constexpr uint8_t kSourceBridge = 2;
// The old version a bridge leads to is held in memory while the next stream
// is decoded from it: no larger than this.
constexpr uint64_t kMaxBridgedSize = uint64_t{32} << 20;
// Bridges one after the other from an old version before one that makes the
// new version: at most this many, so that none go round in a cycle.
constexpr std::size_t kMaxBridgeChain = 4;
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

// One old state a file may be found in, and how its new version is made
// from it.
struct PatchSource {
    // The file is not there at all (an added file; or a changed file that
    // some baselines lack): nothing of it is read.
    bool absent = false;
    uint64_t oldSize = 0;
    Digest oldDigest{};
    uint64_t streamOffset = 0;
    uint64_t streamLength = 0;
    // Earlier entries whose new versions come before the old version in the
    // base the stream is decoded against, so that a file can be made from
    // another file the patch writes.
    std::vector<uint32_t> references;
    // Bit b: baseline b holds this old state.
    uint32_t releases = 1;
    // The stream turns this old version into that of the entry's source
    // `bridgeTo` (its index among the entry's sources), whose stream goes
    // on from there: old versions of one file that differ little share one
    // delta to the new version.
    bool bridge = false;
    uint8_t bridgeTo = 0;
};

// An entry's own source fields are its first source, until the survey of a
// product has chosen the one found there (UseSource).
struct PatchEntry : PatchSource {
    ChangeKind kind = ChangeKind::changed;
    uint8_t flags = 0;
    std::string path;
    uint64_t newSize = 0;
    Digest newDigest{};
    // The entry's further sources, for a file found at several old versions.
    std::vector<PatchSource> otherSources;

    std::size_t sourceCount() const { return IsDirectoryKind(kind) ? 0 : 1 + otherSources.size(); }
    const PatchSource& source(std::size_t index) const {
        return index == 0 ? *this : otherSources[index - 1];
    }
};

// Makes source `index` the entry's own, so that the entry reads as a file
// patched from that old state alone: an absent source turns a changed file
// into an added one. For a bridge, `chain` receives the sources it leads
// to, in order, the last of which makes the new version; they are copied
// first, since the entry's sources change places.
void UseSource(PatchEntry& entry, std::size_t index, std::vector<PatchSource>* chain = nullptr);

struct Patch {
    uint32_t version = kFormatVersion;
    uint64_t fileSize = 0;
    Digest digest{};
    // The names of the releases the patch turns into the new version, in
    // the order of the sources' release bits.
    std::vector<std::string> baselines = {"old"};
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
uint64_t EntryTableSize(const Patch& patch);
std::vector<uint8_t> EncodeHeader(const Patch& patch, uint64_t tableSize);
std::vector<uint8_t> EncodeEntryTable(const Patch& patch);

} // namespace engine
