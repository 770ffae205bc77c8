/*
 * Notices input files that change during a build: HashingSource digests bytes as they are read,
 * and CheckHeldStill compares a file's node details with those noted earlier.
 */
#include "engine/builder/BuildChecks.h"

namespace engine {

bool HashingSource::readAt(uint64_t offset, void* buffer, std::size_t length) {
    if (!inner_.readAt(offset, buffer, length))
        return false;
    // A gap leaves bytes unhashed, so the digest is given up for good.
    if (offset > hashed_)
        inOrder_ = false;
    uint64_t end = offset + length;
    if (inOrder_ && end > hashed_) {
        // With hashed_ at 100, a read of 50 bytes at 80 skips 20 and hashes 30, so bytes read
        // again count once.
        auto skip = static_cast<std::size_t>(hashed_ - offset);
        digester_.update(static_cast<const uint8_t*>(buffer) + skip, length - skip);
        hashed_ = end;
    }
    return true;
}

bool HashingSource::digest(Digest& digest) {
    if (!inOrder_ || hashed_ != inner_.size())
        return false;
    digest = digester_.finish();
    return true;
}

Outcome CheckHeldStill(FileSystem& fs, const std::string& path, const NodeInfo& before) {
    NodeInfo now;
    FsError error = fs.stat(path, now);
    if (error != FsError::none)
        return FsFailure(error, "read", path);
    if (now.kind != before.kind || now.size != before.size || now.identity != before.identity ||
        now.modified != before.modified)
        return ChangedDuringBuild(path);
    return {};
}

Outcome ChangedDuringBuild(const std::string& path) {
    return {PATCH_RESULT_IO_ERROR,
            path + " changed while the patch was built; build again once it holds still"};
}

} // namespace engine
