#pragma once
// Builds a patch file from an old and a new version of a directory tree.
// Symbolic links and special files are left out with a warning; names a patch
// cannot carry safely (see CheckPatchPath) stop the build.
#include "engine/EngineResults.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <string>

namespace engine {

struct BuildSummary {
    uint32_t changed = 0;
    uint32_t added = 0;
    uint32_t removed = 0;
    uint32_t unchanged = 0;
    uint32_t directoriesAdded = 0;
    uint32_t directoriesRemoved = 0;
    uint64_t newBytes = 0;   // bytes of the new versions the patch carries
    uint64_t patchBytes = 0; // size of the patch file
};

class BuildListener {
public:
    virtual ~BuildListener() = default;
    virtual void warning(const std::string& /*text*/) {}
    // A changed or added file whose stream is being made.
    virtual void fileStarted(const std::string& /*path*/, uint64_t /*size*/) {}
    virtual void fileProgress(uint64_t /*done*/, uint64_t /*total*/) {}
};

// Writes the patch from `oldDirectory` to `newDirectory` to `patchPath`;
// nothing is left at `patchPath` when it fails. Files are read on several
// threads at once; the listener hears from the calling thread only.
Outcome BuildPatch(FileSystem& fs, const std::string& oldDirectory, const std::string& newDirectory,
                   const std::string& patchPath, BuildListener& listener, BuildSummary& summary);

} // namespace engine
