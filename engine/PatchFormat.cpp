/*
 * Reads a patch file into a Patch, refusing one that breaks the format's rules, and encodes a
 * Patch back into bytes. The file is a header, then the streams back to back, then the entry table
 * at the very end. ReadPatch checks the header, then the digest of the whole file, then parses the
 * table entry by entry, and last runs the checks that need all entries at once. The encoders write
 * the fields in the order the readers take them, so a change to one side needs the same change on
 * the other. UseSource later turns one of an entry's sources into the entry's own.
 */
#include "engine/PatchFormat.h"

#include "engine/ByteOrder.h"
#include "engine/FileDigest.h"
#include "engine/PatchPath.h"
#include "engine/WorkFiles.h"
#include "engine/delta/DeflateForm.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace engine {
namespace {

// Gives a failed check its one-line return. The texts are predicates without a subject, such as
// "is truncated inside its header", so a new one should read on from the file's name in the same
// way.
bool Fail(std::string& problem, std::string text) {
    problem = std::move(text);
    return false;
}

// The digest of the whole file with the digest field read as zeros.
bool HashPatchFile(File& file, uint64_t size, Digest& digest, std::string& problem) {
    DigestPool pool;
    FileDigester digester(pool);
    for (uint64_t offset = 0; offset < size;) {
        // A chunk is bounded both by the room left in the digester's buffer and by the rest of the
        // file, so the last one is usually shorter.
        const auto want =
            static_cast<std::size_t>(std::min<uint64_t>(digester.room(), size - offset));
        uint8_t* bytes = digester.space();
        std::size_t got = 0;
        FsError error = file.readAt(offset, bytes, want, got);
        if (error != FsError::none)
            return Fail(problem, std::string("cannot be read: ") + FsErrorText(error));
        // The size was taken before this loop. If the file has shrunk since, a read comes back
        // short, and going on could repeat a read of zero bytes forever.
        if (got != want)
            return Fail(problem, "became shorter while being read");
        // Zeroes the overlap of this chunk with the digest field. The field may straddle two
        // chunks: the first then clears the part up to its end, the next the remainder, and a
        // chunk wholly outside the field runs the loop zero times. This must come before filled(),
        // which counts the bytes as input. EncodePatch hashes with the field still zero, so both
        // sides get the same digest.
        for (uint64_t i = std::max<uint64_t>(offset, kDigestOffset);
             i < std::min<uint64_t>(offset + got, kDigestOffset + sizeof(Digest)); ++i)
            bytes[static_cast<std::size_t>(i - offset)] = 0;
        digester.filled(got);
        offset += got;
    }
    digest = digester.finish();
    return true;
}

bool ReadHeader(File& file, Patch& patch, uint64_t& tableSize, std::string& problem) {
    FsError error = file.size(patch.fileSize);
    if (error != FsError::none)
        return Fail(problem, std::string("cannot be read: ") + FsErrorText(error));
    uint8_t header[kHeaderSize] = {};
    std::size_t got = 0;
    error = file.readAt(0, header, sizeof header, got);
    if (error != FsError::none)
        return Fail(problem, std::string("cannot be read: ") + FsErrorText(error));
    // The checks go from the least to the most header needed. A short foreign file is reported as
    // no patch at all, and 12 bytes are enough to read the version, so a file of another version
    // is named as such even if its header is shorter than this one's.
    if (got < sizeof kPatchMagic || std::memcmp(header, kPatchMagic, sizeof kPatchMagic) != 0)
        return Fail(problem, "is not a patch file (no ZTRPATCH signature)");
    if (got < 12)
        return Fail(problem, "is truncated inside its header");
    patch.version = static_cast<uint32_t>(LoadLE(header + 8, 4));
    if (patch.version != kFormatVersion)
        return Fail(problem, "has format version " + std::to_string(patch.version) +
                                 ", which this engine does not read (it reads version " +
                                 std::to_string(kFormatVersion) + ")");
    if (got < kHeaderSize || patch.fileSize < kHeaderSize)
        return Fail(problem, "is truncated inside its header");
    tableSize = LoadLE(header + 12, 4);
    std::memcpy(patch.digest.data(), header + kDigestOffset, sizeof(Digest));
    // The file is known to be at least kHeaderSize long here, so the subtraction cannot wrap. The
    // limits also bound the buffer ReadPatch allocates for the table, and PlaceStreams relies on
    // the table not reaching into the header.
    if (tableSize > kMaxTableSize || tableSize > patch.fileSize - kHeaderSize)
        return Fail(problem, "has an entry table that does not fit the file");
    return true;
}

bool RunsPast(std::string& problem) {
    return Fail(problem, "has an entry that runs past the end of its entry table");
}

// Reads one source in the order EncodeSource writes it. Which fields are present depends on the
// entry's kind, the flag byte and the number of baselines, so a wrong decision here shifts every
// field after it.
bool ReadSource(FieldReader& fields, ChangeKind kind, std::size_t baselines, PatchSource& source,
                std::string& problem) {
    // With a single baseline the table leaves the baseline mask out, and the default of 1 stands
    // for it: bit 0, the first baseline.
    uint64_t flags = 0, releases = 1;
    if (!fields.take(1, flags) || (baselines > 1 && !fields.varint(releases)))
        return RunsPast(problem);
    const uint64_t referenceCount = (flags & kSourceReferencesMask) >> kSourceReferencesShift;
    if ((flags & ~uint64_t{kSourceAbsent | kSourceBridge | kSourceReferencesMask |
                           kSourceDeflateForm}) != 0)
        return Fail(problem, "has a source with unknown flags");
    if (referenceCount > kMaxReferences || (referenceCount > 0 && !HasStream(kind)))
        return Fail(problem, "has an entry with references it cannot have");
    // A varint can hold more than 32 bits. Without this test the cast below would drop the upper
    // bits and could turn a bad mask into a valid one.
    if (releases > UINT32_MAX)
        return Fail(problem, "has a source with baselines it cannot have");
    source.absent = (flags & kSourceAbsent) != 0;
    source.bridge = (flags & kSourceBridge) != 0;
    source.deflateForm = (flags & kSourceDeflateForm) != 0;
    source.releases = static_cast<uint32_t>(releases);
    // An absent source has no old file, so neither size nor digest is stored for it.
    if (HasOldFile(kind) && !source.absent) {
        const uint8_t* oldDigest = nullptr;
        if (!fields.varint(source.oldSize) || !fields.bytes(sizeof(Digest), oldDigest))
            return RunsPast(problem);
        std::memcpy(source.oldDigest.data(), oldDigest, sizeof(Digest));
    }
    if (HasStream(kind) && !fields.varint(source.streamLength))
        return RunsPast(problem);
    if (source.deflateForm && !fields.varint(source.formSize))
        return RunsPast(problem);
    // The count has passed the kMaxReferences test, so this allocation is small whatever the file
    // says. Whether the indexes make sense is left to CheckReferences, which needs all entries.
    source.references.resize(static_cast<std::size_t>(referenceCount));
    for (uint32_t& reference : source.references) {
        uint64_t index = 0;
        if (!fields.varint(index))
            return RunsPast(problem);
        if (index > UINT32_MAX)
            return Fail(problem, "has an entry with references it cannot have");
        reference = static_cast<uint32_t>(index);
    }
    uint64_t bridgeTo = 0;
    if (source.bridge && !fields.take(1, bridgeTo))
        return RunsPast(problem);
    // The index of another source of the same entry, where 0 is the source held in the entry
    // itself. It means something only while `bridge` is set.
    source.bridgeTo = static_cast<uint8_t>(bridgeTo);
    return true;
}

bool ReadEntry(FieldReader& fields, std::size_t baselines, PatchEntry& entry,
               std::string& problem) {
    uint64_t kindAndFlags = 0, pathLength = 0, sources = 0;
    const uint8_t* path = nullptr;
    // The length is compared with what remains while it is still 64 bits wide. A cast to a 32-bit
    // size_t first could cut a huge length down to one that seems to fit.
    if (!fields.take(1, kindAndFlags) || !fields.varint(pathLength) ||
        pathLength > fields.remaining() ||
        !fields.bytes(static_cast<std::size_t>(pathLength), path))
        return RunsPast(problem);
    const uint64_t kind = kindAndFlags & kEntryKindMask;
    const uint64_t flags = kindAndFlags >> kEntryFlagsShift;
    // The range is tested before the cast to ChangeKind, so the Has... functions and the switches
    // on the kind see named values only.
    if (kind < 1 || kind > 5)
        return Fail(problem, "has an entry of unknown kind");
    entry.kind = static_cast<ChangeKind>(kind);
    entry.flags = static_cast<uint8_t>(flags);
    if ((flags & ~uint64_t{kEntryExecutable}) != 0 || (flags != 0 && !HasNewFile(entry.kind)))
        return Fail(problem, "has an entry with flags it cannot have");
    entry.path.assign(reinterpret_cast<const char*>(path), static_cast<std::size_t>(pathLength));
    // A directory entry ends after its path: it has no sources, sizes or digests.
    if (IsDirectoryKind(entry.kind))
        return true;
    if (!fields.varint(sources))
        return RunsPast(problem);
    // Each source needs at least one baseline that no other source names, so there can be no more
    // sources than baselines. An added file has exactly one, which CheckSources requires to be
    // absent.
    if (sources < 1 || sources > baselines || (entry.kind == ChangeKind::added && sources != 1))
        return Fail(problem, "has an entry with " + std::to_string(sources) +
                                 " sources, which its kind cannot have");
    if (HasNewFile(entry.kind)) {
        const uint8_t* newDigest = nullptr;
        if (!fields.varint(entry.newSize) || !fields.bytes(sizeof(Digest), newDigest))
            return RunsPast(problem);
        std::memcpy(entry.newDigest.data(), newDigest, sizeof(Digest));
    }
    // The first source lives in the entry itself, as PatchEntry is also a PatchSource, and the
    // others follow here: 3 sources make 2 elements. The count is at least 1, so the subtraction
    // cannot wrap.
    entry.otherSources.resize(static_cast<std::size_t>(sources - 1));
    if (!ReadSource(fields, entry.kind, baselines, entry, problem))
        return false;
    for (PatchSource& source : entry.otherSources) {
        if (!ReadSource(fields, entry.kind, baselines, source, problem))
            return false;
    }
    return true;
}

// The baselines' names are shown to people: printable, without control bytes.
bool ReadBaselines(FieldReader& fields, std::vector<std::string>& baselines, std::string& problem) {
    uint64_t count = 0;
    if (!fields.take(1, count) || count < 1 || count > kMaxBaselines)
        return Fail(problem, "has no usable baseline table");
    baselines.assign(static_cast<std::size_t>(count), std::string());
    for (std::string& name : baselines) {
        uint64_t length = 0;
        const uint8_t* bytes = nullptr;
        if (!fields.take(1, length) || length < 1 || length > kMaxBaselineName ||
            !fields.bytes(static_cast<std::size_t>(length), bytes))
            return Fail(problem, "has no usable baseline table");
        name.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
        // The cast matters where char is signed: a byte from 0x80 up, as in UTF-8 text, would be
        // negative there and count as a control character.
        if (std::any_of(name.begin(), name.end(),
                        [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7f; }))
            return Fail(problem, "has a baseline name with control characters");
        // The name just read matches itself once, so a count of 2 means a duplicate. Slots not yet
        // filled are empty and cannot match, since a name has at least one byte.
        if (std::count(baselines.begin(), baselines.end(), name) > 1)
            return Fail(problem, "names baseline \"" + name + "\" twice");
    }
    return true;
}

// A reference names an earlier entry that makes a file, each at most once.
bool CheckReferences(const Patch& patch, std::string& problem) {
    // Since a reference points only to a lower index, references cannot form a cycle, and a file
    // is described before anything made from it. Entry 3, for example, may refer to entries 0 to
    // 2.
    for (std::size_t i = 0; i < patch.entries.size(); ++i) {
        const PatchEntry& entry = patch.entries[i];
        for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
            const std::vector<uint32_t>& references = entry.source(s).references;
            for (std::size_t r = 0; r < references.size(); ++r) {
                const uint32_t k = references[r];
                const auto earlier = references.begin() + static_cast<std::ptrdiff_t>(r);
                // The index test comes first: it also keeps `entries[k]` within the vector.
                if (k >= i || !HasNewFile(patch.entries[k].kind) ||
                    std::find(references.begin(), earlier, k) != earlier)
                    return Fail(problem, "has \"" + entry.path +
                                             "\" refer to an entry it cannot be made from");
            }
        }
    }
    return true;
}

// A bridge leads from an old file to another source's old file, and so on,
// within kMaxBridgeChain steps to a source whose stream makes the new
// version: bridges never form a cycle. Each old file a bridge leads to is
// one the engine can hold in memory.
bool CheckBridges(const PatchEntry& entry, std::string& problem) {
    const std::size_t count = entry.sourceCount();
    for (std::size_t s = 0; s < count; ++s) {
        std::size_t at = s;
        // Follows the chain from every source. `step` counts the bridges already taken, so a chain
        // of exactly kMaxBridgeChain bridges passes and one more fails. A cycle such as 0 to 1 to
        // 0 never reaches a source without a bridge and ends at the same limit.
        for (std::size_t step = 0; entry.source(at).bridge; ++step) {
            const PatchSource& source = entry.source(at);
            const std::size_t next = source.bridgeTo;
            // The order counts: `next >= count` has to be ruled out before the tests that look up
            // entry.source(next).
            if (step == kMaxBridgeChain || entry.kind != ChangeKind::changed || source.absent ||
                !source.references.empty() || next == at || next >= count ||
                entry.source(next).absent || entry.source(next).oldSize > kMaxBridgedSize ||
                entry.source(next).deflateForm)
                return Fail(problem, "has a source of \"" + entry.path +
                                         "\" that bridges to a source it cannot lead to");
            at = next;
        }
    }
    return true;
}

// A deflate form is made in memory from a present old version, by a stream
// of its own, of files small enough to be read quickly.
bool CheckDeflateForms(const PatchEntry& entry, std::string& problem) {
    // The size limits cover all three buffers involved: the old file, the new file and the form
    // itself. Bridges and references are refused, so such a source depends on nothing but its own
    // old file and stream.
    for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
        const PatchSource& source = entry.source(s);
        if (source.deflateForm &&
            (entry.kind != ChangeKind::changed || source.absent || source.bridge ||
             !source.references.empty() || source.oldSize > delta::kMaxDeflateFormFile ||
             entry.newSize > delta::kMaxDeflateFormFile ||
             source.formSize > delta::kMaxDeflateForm))
            return Fail(problem, "has a source of \"" + entry.path +
                                     "\" with a deflate form it cannot have");
    }
    return true;
}

// Each source is a distinct old state of the file, held by baselines no
// other source names.
bool CheckSources(const PatchEntry& entry, std::size_t baselines, std::string& problem) {
    // One bit for each baseline the patch names: 3 baselines give binary 111, or 7. From 32 on the
    // whole 32-bit mask is allowed, which also keeps the shift within its range.
    const uint64_t known = baselines >= 32 ? UINT32_MAX : (uint64_t{1} << baselines) - 1;
    uint32_t seen = 0;
    bool present = false;
    for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
        const PatchSource& source = entry.source(s);
        // An old version equal to the new one would be a change that changes nothing, so it is
        // refused.
        const bool same = !source.absent && HasNewFile(entry.kind) &&
                          source.oldSize == entry.newSize && source.oldDigest == entry.newDigest;
        if ((source.absent && entry.kind == ChangeKind::removed) || same ||
            (entry.kind == ChangeKind::added && !source.absent))
            return Fail(problem,
                        "has fields that do not fit the kind of entry \"" + entry.path + "\"");
        // With 3 baselines, masks 011 and 100 go together, while 011 and 110 both claim the second
        // baseline. A mask of 0 would be a source nobody has. Baselines that no source names are
        // accepted.
        if (source.releases == 0 || (source.releases & ~known) != 0 ||
            (source.releases & seen) != 0)
            return Fail(problem,
                        "has a source of \"" + entry.path + "\" with baselines it cannot have");
        seen |= source.releases;
        present = present || !source.absent;
        for (std::size_t t = 0; t < s; ++t) {
            const PatchSource& earlier = entry.source(t);
            if (earlier.absent == source.absent && earlier.oldSize == source.oldSize &&
                earlier.oldDigest == source.oldDigest)
                return Fail(problem, "has the same old version of \"" + entry.path + "\" twice");
        }
    }
    // If every source is absent there is nothing to change, and the entry should have been of kind
    // added.
    if (entry.kind == ChangeKind::changed && !present)
        return Fail(problem, "has fields that do not fit the kind of entry \"" + entry.path + "\"");
    return CheckDeflateForms(entry, problem) && CheckBridges(entry, problem);
}

bool CheckFields(const PatchEntry& entry, std::size_t baselines, std::string& problem) {
    std::string pathProblem;
    // CheckPatchPath fills pathProblem with a phrase that follows the word "it" in this message.
    if (!CheckPatchPath(entry.path, pathProblem))
        return Fail(problem, "names an unsafe path \"" + entry.path + "\": it " + pathProblem);
    if (IsWorkFilePath(entry.path))
        return Fail(problem, "names \"" + entry.path + "\", a name the engine keeps for itself");
    return CheckSources(entry, baselines, problem);
}

// Streams lie back to back between the header and the table: each one's
// offset follows from the lengths before it.
bool PlaceStreams(Patch& patch, uint64_t tableSize, std::string& problem) {
    // ReadHeader made sure that the table fits behind the header, so `end` is not below
    // kHeaderSize. The loop keeps `next` at or below `end`, so `end - next` cannot wrap even for a
    // huge stream length.
    const uint64_t end = patch.fileSize - tableSize;
    uint64_t next = kHeaderSize;
    for (PatchEntry& entry : patch.entries) {
        if (!HasStream(entry.kind))
            continue;
        for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
            PatchSource& source = s == 0 ? entry : entry.otherSources[s - 1];
            if (source.streamLength > end - next)
                return Fail(problem, "has a stream out of place for \"" + entry.path + "\"");
            // Offsets are not stored in the table. Streams of 10 and 5 bytes, for example, start
            // at kHeaderSize and kHeaderSize + 10. The order is that of the entries and, within
            // each, of its sources.
            source.streamOffset = next;
            next += source.streamLength;
        }
    }
    // The streams must fill the space exactly, so no stray bytes can hide between them and the
    // table.
    if (next != end)
        return Fail(problem, "has bytes that belong to no stream");
    return true;
}

// A removed file and an added file or directory whose paths differ only in
// letter case: a case-only rename, or a file that becomes a folder.
bool IsCaseRename(ChangeKind a, ChangeKind b) {
    auto added = [](ChangeKind kind) {
        return kind == ChangeKind::added || kind == ChangeKind::directoryAdded;
    };
    return (a == ChangeKind::removed && added(b)) || (b == ChangeKind::removed && added(a));
}

} // namespace

// Works in two passes, because an entry's parent folder may come after it in the table: the first
// collects the kind of every folded path, the second tests each entry against its ancestors.
bool CheckEntries(const std::vector<PatchEntry>& entries, std::string& problem) {
    // By folded path; of a case rename, the added side, since nothing can lie
    // under the removed file.
    std::map<std::string, ChangeKind> kinds;
    // Holds pointers into `entries`, which stays unchanged for the whole call.
    std::map<std::string, const PatchEntry*> firsts;
    std::set<std::string> renamed;
    for (const PatchEntry& entry : entries) {
        std::string folded = FoldCase(entry.path);
        auto [first, fresh] = firsts.emplace(folded, &entry);
        // A path seen before passes only as the second half of a case rename: "Readme.txt" removed
        // and "README.txt" added is fine in either order. The same spelling twice, a third entry
        // for the path, or any other pair of kinds is refused.
        if (!fresh && (first->second->path == entry.path || renamed.count(folded) ||
                       !IsCaseRename(first->second->kind, entry.kind)))
            return Fail(problem, "names \"" + entry.path + "\" twice (letter case ignored)");
        if (!fresh)
            renamed.insert(folded);
        // When the removed side comes first, the added one overwrites it; when it comes second, it
        // is skipped. The result does not depend on table order.
        if (fresh || entry.kind != ChangeKind::removed)
            kinds[folded] = entry.kind;
    }
    for (const PatchEntry& entry : entries) {
        // Visits each proper ancestor: for "a/b/c" these are "a" and "a/b". An ancestor with no
        // entry of its own sets no condition.
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            auto ancestor = kinds.find(FoldCase(entry.path.substr(0, slash)));
            if (ancestor == kinds.end())
                continue;
            ChangeKind kind = ancestor->second;
            // An added directory can hold only added things and a removed one only removed things.
            // Any other ancestor kind is a file, under which nothing fits.
            bool fits =
                kind == ChangeKind::directoryAdded
                    ? (entry.kind == ChangeKind::added || entry.kind == ChangeKind::directoryAdded)
                : kind == ChangeKind::directoryRemoved
                    ? (entry.kind == ChangeKind::removed ||
                       entry.kind == ChangeKind::directoryRemoved)
                    : false;
            if (!fits)
                return Fail(problem, "has \"" + entry.path + "\" under \"" +
                                         entry.path.substr(0, slash) + "\", which is " +
                                         ChangeKindName(kind));
        }
    }
    return true;
}

namespace {

void AppendDigest(std::vector<uint8_t>& out, const Digest& digest) {
    out.insert(out.end(), digest.begin(), digest.end());
}

void EncodeSource(std::vector<uint8_t>& out, ChangeKind kind, std::size_t baselines,
                  const PatchSource& source) {
    // The shift binds tighter than the ors, so the reference count lands in its own bits of the
    // flag byte, where ReadSource masks it out again.
    StoreLE(out,
            (source.absent ? kSourceAbsent : 0) | (source.bridge ? kSourceBridge : 0) |
                (source.deflateForm ? kSourceDeflateForm : 0) |
                source.references.size() << kSourceReferencesShift,
            1);
    if (baselines > 1)
        StoreVarint(out, source.releases);
    if (HasOldFile(kind) && !source.absent) {
        StoreVarint(out, source.oldSize);
        AppendDigest(out, source.oldDigest);
    }
    if (HasStream(kind))
        StoreVarint(out, source.streamLength);
    if (source.deflateForm)
        StoreVarint(out, source.formSize);
    for (uint32_t reference : source.references)
        StoreVarint(out, reference);
    if (source.bridge)
        StoreLE(out, source.bridgeTo, 1);
}

} // namespace

const char* ChangeKindName(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::changed:
        return "changed";
    case ChangeKind::added:
        return "added";
    case ChangeKind::removed:
        return "removed";
    case ChangeKind::directoryAdded:
        return "directory added";
    case ChangeKind::directoryRemoved:
        return "directory removed";
    }
    return "unknown";
}

// This and HasNewFile decide which fields the table holds for a kind, for readers and encoders
// alike. A different answer for a kind changes the file format.
bool HasOldFile(ChangeKind kind) {
    return kind == ChangeKind::changed || kind == ChangeKind::removed;
}

bool HasNewFile(ChangeKind kind) {
    return kind == ChangeKind::changed || kind == ChangeKind::added;
}

// On failure `problem` says why and `patch` may be partly filled, so it must not be used. The
// stream offsets are set only near the end, by PlaceStreams.
bool ReadPatch(File& file, Patch& patch, std::string& problem) {
    uint64_t tableSize = 0;
    if (!ReadHeader(file, patch, tableSize, problem))
        return false;
    Digest actual{};
    if (!HashPatchFile(file, patch.fileSize, actual, problem))
        return false;
    // Compared before the table is parsed, so a damaged file is reported as corrupted and not by
    // whatever odd field the damage produced.
    if (actual != patch.digest)
        return Fail(problem, "is corrupted (its digest does not match)");

    std::vector<uint8_t> table(static_cast<std::size_t>(tableSize));
    std::size_t got = 0;
    FsError error = file.readAt(patch.fileSize - tableSize, table.data(), table.size(), got);
    if (error != FsError::none || got != table.size())
        return Fail(problem, "cannot be read");
    FieldReader fields(table.data(), table.size());
    uint64_t count = 0;
    // The count is capped before it is multiplied. The product then refuses a count the table has
    // no room for, before a PatchEntry is allocated for each.
    if (!fields.varint(count) || count > kMaxEntries || count * kEntryMinimumSize > tableSize)
        return Fail(problem, "has an entry table that does not fit the file");
    if (!ReadBaselines(fields, patch.baselines, problem))
        return false;
    patch.entries.assign(static_cast<std::size_t>(count), PatchEntry{});
    for (PatchEntry& entry : patch.entries) {
        if (!ReadEntry(fields, patch.baselines.size(), entry, problem) ||
            !CheckFields(entry, patch.baselines.size(), problem))
            return false;
    }
    if (fields.remaining() != 0)
        return Fail(problem, "has bytes after its last entry");
    // These need the complete table: PlaceStreams sums the lengths of all streams, while the other
    // two compare entries with each other.
    return PlaceStreams(patch, tableSize, problem) && CheckReferences(patch, problem) &&
           CheckEntries(patch.entries, problem);
}

// Makes source `index` the entry's own and, if `chain` is given, appends the sources its bridges
// lead through. If source 2 bridges to 0 and 0 to 1, the chain receives 0, then 1. The loop ends
// because CheckBridges has ruled out cycles.
void UseSource(PatchEntry& entry, std::size_t index, std::vector<PatchSource>* chain) {
    for (std::size_t at = index; chain && entry.source(at).bridge;) {
        at = entry.source(at).bridgeTo;
        chain->push_back(entry.source(at));
    }
    if (index == 0)
        return;
    // Swaps only the PatchSource part, so path, new size and new digest stay. Afterwards bridgeTo
    // values no longer match the positions of the sources, which is why the chain is copied out
    // first.
    std::swap(static_cast<PatchSource&>(entry), entry.otherSources[index - 1]);
    if (entry.absent)
        entry.kind = ChangeKind::added;
}

std::vector<uint8_t> EncodeHeader(uint64_t tableSize) {
    std::vector<uint8_t> out(kPatchMagic, kPatchMagic + sizeof kPatchMagic);
    StoreLE(out, kFormatVersion, 4);
    StoreLE(out, tableSize, 4);
    // Fills the rest with zeros, the digest field included. EncodePatch relies on that when it
    // hashes.
    out.resize(kHeaderSize);
    return out;
}

// Writes what ReadPatch parses after the header and digest. Stream offsets are left out, as the
// reader derives them from the lengths.
std::vector<uint8_t> EncodeEntryTable(const Patch& patch) {
    std::vector<uint8_t> out;
    StoreVarint(out, patch.entries.size());
    // The baseline count and each name's length take a single byte, which keeps both to 255 at
    // most.
    StoreLE(out, patch.baselines.size(), 1);
    for (const std::string& name : patch.baselines) {
        StoreLE(out, name.size(), 1);
        out.insert(out.end(), name.begin(), name.end());
    }
    for (const PatchEntry& entry : patch.entries) {
        StoreLE(out, static_cast<uint8_t>(entry.kind) | entry.flags << kEntryFlagsShift, 1);
        StoreVarint(out, entry.path.size());
        out.insert(out.end(), entry.path.begin(), entry.path.end());
        if (IsDirectoryKind(entry.kind))
            continue;
        StoreVarint(out, entry.sourceCount());
        if (HasNewFile(entry.kind)) {
            StoreVarint(out, entry.newSize);
            AppendDigest(out, entry.newDigest);
        }
        for (std::size_t s = 0; s < entry.sourceCount(); ++s)
            EncodeSource(out, entry.kind, patch.baselines.size(), entry.source(s));
    }
    return out;
}

// `streams` must hold every stream in the order of entries and their sources, with lengths equal
// to each streamLength. Otherwise PlaceStreams would assign wrong offsets or refuse the file.
std::vector<uint8_t> EncodePatch(const Patch& patch, const std::vector<uint8_t>& streams) {
    const std::vector<uint8_t> table = EncodeEntryTable(patch);
    std::vector<uint8_t> out = EncodeHeader(table.size());
    out.insert(out.end(), streams.begin(), streams.end());
    out.insert(out.end(), table.begin(), table.end());
    // Taken over the finished file while its digest field is still zero; only then is the field
    // filled in.
    const Digest digest = DigestOfBytes(out.data(), out.size());
    std::copy(digest.begin(), digest.end(), out.begin() + kDigestOffset);
    return out;
}

} // namespace engine
