#include "engine/Bridge.h"

#include "engine/FileStreams.h"

#include <new>

namespace engine {
namespace {

// Appends to a buffer that holds the whole output already reserved.
class MemorySink : public delta::Sink {
public:
    MemorySink(std::vector<uint8_t>& bytes, std::function<void(uint64_t)> written)
        : bytes_(bytes), written_(std::move(written)) {}
    bool write(const void* data, std::size_t length) override {
        if (length > bytes_.capacity() - bytes_.size())
            return false;
        const auto* begin = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), begin, begin + length);
        sha_.update(data, length);
        if (written_)
            written_(bytes_.size());
        return true;
    }
    Digest finish() { return sha_.finish(); }

private:
    std::vector<uint8_t>& bytes_;
    std::function<void(uint64_t)> written_;
    Sha256 sha_;
};

} // namespace

Outcome CrossBridge(File& patchFile, const std::string& path, const PatchSource& from,
                    DeltaBase& base, const PatchSource& to,
                    const std::function<void(uint64_t decoded)>& decoded,
                    std::vector<uint8_t>& oldVersion) {
    const Outcome outOfMemory{PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to rebuild " + path};
    oldVersion.clear();
    try {
        oldVersion.reserve(static_cast<std::size_t>(to.oldSize));
    } catch (const std::bad_alloc&) {
        return outOfMemory;
    }
    FileRangeReader stream(patchFile, from.streamOffset, from.streamLength);
    MemorySink sink(oldVersion, decoded);
    const Outcome doesNotFit{PATCH_RESULT_BAD_RESULT,
                             "the patch's data for " + path +
                                 " does not lead from one old version to the one it bridges to"};
    switch (delta::Decode(base, stream, to.oldSize, sink)) {
    case delta::Status::ok:
        break;
    case delta::Status::readFailed:
        if (base.error() != FsError::none)
            return FsFailure(base.error(), "read", base.failedPath());
        return FsFailure(stream.error(), "read the patch file for", path);
    case delta::Status::writeFailed:
    case delta::Status::corrupt:
        return doesNotFit;
    case delta::Status::outOfMemory:
        return outOfMemory;
    }
    if (oldVersion.size() != to.oldSize || sink.finish() != to.oldDigest)
        return doesNotFit;
    return {};
}

} // namespace engine
