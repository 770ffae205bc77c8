#pragma once
// The patch file: a header, the entries' streams and a table of entries (one
// per path). Layout (docs/patch-format.md); fixed-width numbers little-endian,
// "v" a varint (ByteOrder.h):
//
//   header, 48 bytes:
//     0   8  magic "ZTRPATCH"
//     8   4  format version (kFormatVersion)
//    12   4  size of the entry table T in bytes
//    16  32  digest of the whole file (FileDigest.h), computed with these 32 bytes zero
//   streams, from 48 to the table: the streams of the sources that have one,
//   in entry order and within an entry in source order, back to back. A
//   stream is a delta whose old side is the new versions of the references,
//   in order, followed by the source's old version; a bridge's stream makes
//   the old version of the source it names, whose stream then goes on from
//   there (to the new version, or to a further bridge's old version).
//   entry table, the last T bytes: v number of entries N, the baseline
//   table, then the N entries, each followed by its sources. A field is
//   only there when the kind has it, so none can hold what the kind forbids:
//   baseline table: 1 byte B (1 to kMaxBaselines), then B names, each a
//     length (1 byte, 1 to kMaxBaselineName) and that many bytes
//   entry:
//     1  kind (ChangeKind) in bits 0-3, kEntryExecutable in bit 4
//     v  path length L, then L bytes: '/'-separated, relative to the product directory
//     v  number of sources V, 1 to B               } a file, not a directory
//     v  new size, 32 new digest                   } a kind with a new file
//   each source:
//     1  source flags: bit 0 "absent", the old state is no file at all;
//          bit 1 "bridge", the stream makes another source's old version;
//          bits 2-4 the number of references R (at most kMaxReferences);
//          bit 5 "deflate form", the stream is a delta between the deflate
//          forms of the old and the new version (delta/DeflateForm.h)
//     v  releases: bit b set for each baseline b that holds it  } when B > 1
//     v  old size, 32 old digest      } a kind with an old file, not absent
//     v  stream length                } a kind with a stream
//     v  size of the new version's deflate form  } a deflate form
//     v  R references: indexes of earlier entries with a new file
//     1  bridge: the index of the source it leads to     } a bridge
//   A baseline in no source of an entry that makes a file held its new
//   version already; one in no source of a removed file did not hold it.
#include "engine/Sha256.h"
#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

constexpr char kPatchMagic[8] = {'Z', 'T', 'R', 'P', 'A', 'T', 'C', 'H'};
// Versions 1 to 6 never shipped (deflated streams; no references; one old
// version only; plain SHA-256 of whole files and no bridges; fixed-width
// fields and the table first; no deflate forms). They are not read.
constexpr uint32_t kFormatVersion = 7;
constexpr std::size_t kHeaderSize = 48;
constexpr std::size_t kDigestOffset = 16;
// An entry's kind, path length and one byte of path.
constexpr std::size_t kEntryMinimumSize = 3;
constexpr uint8_t kEntryKindMask = 0x0f;
constexpr std::size_t kMaxReferences = 4;
constexpr std::size_t kMaxBaselines = 32;
constexpr std::size_t kMaxBaselineName = 64;
constexpr uint8_t kSourceAbsent = 1;
constexpr uint8_t kSourceBridge = 2;
constexpr unsigned kSourceReferencesShift = 2;
constexpr uint8_t kSourceReferencesMask = 0x07 << kSourceReferencesShift;
constexpr uint8_t kSourceDeflateForm = 0x20;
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
constexpr unsigned kEntryFlagsShift = 4;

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
    // The old and the new version are gzip files, and the stream makes the
    // new version's deflate form, of `formSize` bytes, from the old one's:
    // a compressed text that changed a little changes little in that form.
    bool deflateForm = false;
    uint64_t formSize = 0;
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

// Serialisation for writers of patch files: the header (its digest field
// zero, to be set once the rest is written) and the entry table, which holds
// the streams' lengths.
std::vector<uint8_t> EncodeHeader(uint64_t tableSize);
std::vector<uint8_t> EncodeEntryTable(const Patch& patch);
// A whole patch file, digest included, for `streams` held in memory, their
// lengths those of `patch`'s sources.
std::vector<uint8_t> EncodePatch(const Patch& patch, const std::vector<uint8_t>& streams);

} // namespace engine
