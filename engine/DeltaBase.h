#pragma once
// What a file's delta is decoded against, and encoded from: the new versions
// of the entries it refers to, in order, followed by its own old version
// (none for an added file). The parts are read as one source.
#include "engine/EngineResults.h"
#include "engine/FileStreams.h"
#include "engine/PatchFormat.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class DeltaBase : public delta::Source {
public:
    // Adds `size` bytes of the file at `path` after what is there.
    Outcome append(FileSystem& fs, const std::string& path, uint64_t size);
    // Adds `size` bytes of `file`, open at `path`, which must outlive the base.
    void append(File& file, const std::string& path, uint64_t size);
    // Adds `bytes`, which must outlive the base, after what is there.
    void append(const std::vector<uint8_t>& bytes);

    uint64_t size() const override { return size_; }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override;

    // After a failed read: the error and the file it came from.
    FsError error() const { return error_; }
    const std::string& failedPath() const { return failedPath_; }

private:
    // A file, or bytes in memory where `file` is null.
    struct Part {
        std::string path;
        std::unique_ptr<File> file;
        std::unique_ptr<FileSource> source;
        const std::vector<uint8_t>* bytes;
        uint64_t start;
        uint64_t size;
    };
    std::vector<Part> parts_;
    uint64_t size_ = 0;
    FsError error_ = FsError::none;
    std::string failedPath_;
};

// Where entry `index`'s new version is during an apply: beside its place
// when this run writes it, in its place when the product already held it.
using NewVersionPath = std::function<std::string(std::size_t index)>;

// The new version of entry `index` this run wrote and still holds open, or
// null. It is read through that handle as it is: the digest taken as it was
// written stands, and whatever changed it since would make the file made
// from it come out wrong, which its own digest tells.
using HeldNewVersion = std::function<File*(std::size_t index)>;

// Opens the base of `entry`'s delta in the product `directory`. Each
// reference that is not held is checked against its entry's size and digest
// before it is used: a file that differs gives PATCH_RESULT_BAD_RESULT.
Outcome OpenDeltaBase(FileSystem& fs, const std::string& directory, const Patch& patch,
                      const PatchEntry& entry, const NewVersionPath& newVersionPath,
                      DigestPool& pool, DeltaBase& base, const HeldNewVersion& held = {});

// The base of the delta that makes `entry`'s new version from the source a
// bridge led to: `bridged`'s references, checked likewise, then the old
// version the bridge made, `oldVersion`.
Outcome OpenBridgedBase(FileSystem& fs, const Patch& patch, const PatchEntry& entry,
                        const PatchSource& bridged, const std::vector<uint8_t>& oldVersion,
                        const NewVersionPath& newVersionPath, DigestPool& pool, DeltaBase& base,
                        const HeldNewVersion& held = {});

} // namespace engine
