/*
 * Joins several files and byte vectors into one address range that is read by offset. The append
 * overloads lay parts end to end; a read finds the part its offset falls in and goes on into the
 * next ones while bytes are wanted. OpenDeltaBase and OpenBridgedBase build the range through
 * AppendReferences, which settles the references before the old version is added. The order of the
 * parts fixes the offsets, so it must not change.
 */
#include "engine/DeltaBase.h"

#include <algorithm>

namespace engine {

Outcome DeltaBase::append(FileSystem& fs, const std::string& path, uint64_t size) {
    Part part{path, nullptr, nullptr, nullptr, size_, size};
    FsError error = fs.openRead(path, part.file);
    if (error != FsError::none)
        return FsFailure(error, "open", path);
    // The source refers to the File object on the heap, not to the pointer in `part`, so moving
    // the part into the vector, or the vector growing, leaves that reference valid.
    part.source = std::make_unique<FileSource>(*part.file, size);
    parts_.push_back(std::move(part));
    size_ += size;
    return {};
}

void DeltaBase::append(File& file, const std::string& path, uint64_t size) {
    parts_.push_back(
        {path, nullptr, std::make_unique<FileSource>(file, size), nullptr, size_, size});
    size_ += size;
}

void DeltaBase::append(const std::vector<uint8_t>& bytes) {
    parts_.push_back({std::string(), nullptr, nullptr, &bytes, size_, bytes.size()});
    size_ += bytes.size();
}

bool DeltaBase::readAt(uint64_t offset, void* buffer, std::size_t length) {
    // Subtracting instead of adding keeps a huge `length` from wrapping round. Past this check and
    // the one for zero length, a part with bytes at the offset exists, so the search and the
    // stepping below stay inside `parts_`.
    if (offset > size_ || length > size_ - offset) {
        error_ = FsError::io;
        return false;
    }
    if (length == 0)
        return true;
    auto* out = static_cast<uint8_t*>(buffer);
    // The last part that starts at or before the offset; empty parts and the
    // ends of parts are stepped over.
    auto part = std::upper_bound(parts_.begin(), parts_.end(), offset,
                                 [](uint64_t at, const Part& p) { return at < p.start; }) -
                1;
    while (length > 0) {
        // With parts of 100, 0 and 50 bytes, starting at 0, 100 and 100, a read of 20 bytes at 90
        // takes 10 from the first, steps over the empty one and takes 10 from the third.
        while (offset - part->start >= part->size)
            ++part;
        const uint64_t within = offset - part->start;
        const auto piece =
            static_cast<std::size_t>(std::min<uint64_t>(length, part->size - within));
        if (part->bytes) {
            std::copy_n(part->bytes->begin() + static_cast<std::ptrdiff_t>(within), piece, out);
        } else if (!part->source->readAt(within, out, piece)) {
            error_ = part->source->error();
            failedPath_ = part->path;
            return false;
        }
        out += piece;
        offset += piece;
        length -= piece;
    }
    return true;
}

namespace {

Outcome AppendReferences(FileSystem& fs, const Patch& patch, const PatchEntry& entry,
                         const std::vector<uint32_t>& references,
                         const NewVersionPath& newVersionPath, DigestPool& pool, DeltaBase& base,
                         const HeldNewVersion& held) {
    for (uint32_t index : references) {
        const PatchEntry& reference = patch.entries[index];
        const std::string path = newVersionPath(index);
        if (File* open = held ? held(index) : nullptr) {
            base.append(*open, path, reference.newSize);
            continue;
        }
        std::unique_ptr<File> file;
        Digest digest{};
        uint64_t size = 0;
        FsError error = fs.openRead(path, file);
        if (error == FsError::none)
            error = file->size(size);
        // A file of another size is not hashed: the size comparison below refuses it before
        // `digest`, still zero, is looked at.
        if (error == FsError::none && size == reference.newSize)
            error = DigestFile(*file, size, pool, digest);
        if (error != FsError::none)
            return FsFailure(error, "read", path);
        if (size != reference.newSize || digest != reference.newDigest)
            return {PATCH_RESULT_BAD_RESULT, path + ", which " + entry.path +
                                                 " is made from, is not the version the patch "
                                                 "wrote"};
        Outcome outcome = base.append(fs, path, size);
        if (!outcome.ok())
            return outcome;
    }
    return {};
}

} // namespace

Outcome OpenDeltaBase(FileSystem& fs, const std::string& directory, const Patch& patch,
                      const PatchEntry& entry, const NewVersionPath& newVersionPath,
                      DigestPool& pool, DeltaBase& base, const HeldNewVersion& held) {
    Outcome outcome =
        AppendReferences(fs, patch, entry, entry.references, newVersionPath, pool, base, held);
    // Opening does not compare the file's length with `oldSize`; a shorter file makes the read
    // that reaches past its end fail with FsError::io.
    if (outcome.ok() && entry.kind == ChangeKind::changed)
        return base.append(fs, JoinPath(directory, entry.path), entry.oldSize);
    return outcome;
}

Outcome OpenBridgedBase(FileSystem& fs, const Patch& patch, const PatchEntry& entry,
                        const PatchSource& bridged, const std::vector<uint8_t>& oldVersion,
                        const NewVersionPath& newVersionPath, DigestPool& pool, DeltaBase& base,
                        const HeldNewVersion& held) {
    // `bridged` supplies the references, while `entry` only lends its path to the message about a
    // bad one.
    Outcome outcome =
        AppendReferences(fs, patch, entry, bridged.references, newVersionPath, pool, base, held);
    if (outcome.ok())
        base.append(oldVersion);
    return outcome;
}

} // namespace engine
