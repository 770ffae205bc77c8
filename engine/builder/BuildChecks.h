#pragma once
// Checks that a patch is built from files that held still while they were
// read: a file edited during the build would give a patch whose digests
// describe one content and whose streams another, refused on every product.
#include "engine/EngineResults.h"
#include "engine/FileDigest.h"
#include "engine/delta/Delta.h"
#include "engine/fs/FileSystem.h"

namespace engine {

// The bytes the encoder reads from a source, hashed in the order of the file
// as long as it reads it front to back (it may read a piece again).
class HashingSource : public delta::Source {
public:
    HashingSource(delta::Source& inner, DigestPool& pool) : inner_(inner), digester_(pool) {}
    uint64_t size() const override { return inner_.size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override;
    // The digest of everything read, when every byte was read in order.
    bool digest(Digest& digest);

private:
    delta::Source& inner_;
    FileDigester digester_;
    uint64_t hashed_ = 0;
    bool inOrder_ = true;
};

// Refuses a file that is no longer the one described by `before` (its size,
// identity or modification time changed).
Outcome CheckHeldStill(FileSystem& fs, const std::string& path, const NodeInfo& before);

// The failure for a file whose content changed while the patch was built.
Outcome ChangedDuringBuild(const std::string& path);

} // namespace engine
