/*
 * Rebuilds one old version of a file in memory from another. The decoder reads base bytes from the
 * DeltaBase and delta data from a range of the patch file, and writes to a sink that stores and
 * digests the output in one pass. The vector's content counts only when the outcome is ok, since a
 * failure can leave part of a version in it.
 */
#include "engine/Bridge.h"

#include "engine/FileDigest.h"
#include "engine/FileStreams.h"

#include <new>

namespace engine {
namespace {

// Appends to a buffer that holds the whole output already reserved.
class MemorySink : public delta::Sink {
public:
    MemorySink(std::vector<uint8_t>& bytes, DigestPool& pool) : bytes_(bytes), digester_(pool) {}
    bool write(const void* data, std::size_t length) override {
        // Subtracting avoids a sum that could wrap: with capacity 100 and 90 bytes held, 10 more
        // fit and 11 are refused. The insert below therefore never reallocates.
        if (length > bytes_.capacity() - bytes_.size())
            return false;
        const auto* begin = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), begin, begin + length);
        digester_.update(data, length);
        return true;
    }
    Digest finish() { return digester_.finish(); }

private:
    std::vector<uint8_t>& bytes_;
    FileDigester digester_;
};

} // namespace

Outcome CrossBridge(File& patchFile, const std::string& path, const PatchSource& from,
                    DeltaBase& base, const PatchSource& to, DigestPool& pool,
                    std::vector<uint8_t>& oldVersion) {
    const Outcome outOfMemory{PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to rebuild " + path};
    oldVersion.clear();
    try {
        oldVersion.reserve(static_cast<std::size_t>(to.oldSize));
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    }
    FileRangeReader stream(patchFile, from.streamOffset, from.streamLength);
    MemorySink sink(oldVersion, pool);
    const Outcome doesNotFit{PATCH_RESULT_BAD_RESULT,
                             "the patch's data for " + path +
                                 " does not lead from one old version to the one it bridges to"};
    switch (delta::Decode(base, stream, to.oldSize, sink)) {
    case delta::Status::ok:
        break;
    case delta::Status::readFailed:
        // One status covers both inputs, so the base is asked first; its error stays none unless a
        // read of it failed.
        if (base.error() != FsError::none)
            return FsFailure(base.error(), "read", base.failedPath());
        return FsFailure(stream.error(), "read the patch file for", path);
    case delta::Status::writeFailed:
    case delta::Status::corrupt:
        return doesNotFit;
    case delta::Status::outOfMemory:
        return outOfMemory;
    }
    // Capacity may exceed the reservation, so the exact size is still compared.
    if (oldVersion.size() != to.oldSize || sink.finish() != to.oldDigest)
        return doesNotFit;
    return {};
}

} // namespace engine
