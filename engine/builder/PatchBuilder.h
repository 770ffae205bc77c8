#pragma once
// Builds a patch file from old versions of a directory tree (the releases it
// is for, its baselines) and the new version.
// Symbolic links and special files are left out with a warning; names a patch
// cannot carry safely (see CheckPatchPath) stop the build.
#include "engine/EngineResults.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <string>
#include <vector>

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

struct Baseline {
    std::string name; // as verify and info show it (1 to kMaxBaselineName bytes)
    std::string directory;
};

// Writes the patch from each of `baselines` to `newDirectory` to
// `patchPath`; nothing is left at `patchPath` when it fails. Each file gets
// one source per distinct old content among the baselines. Files are read on
// several threads at once; the listener hears from the calling thread only.
Outcome BuildPatch(FileSystem& fs, const std::vector<Baseline>& baselines,
                   const std::string& newDirectory, const std::string& patchPath,
                   BuildListener& listener, BuildSummary& summary);

// The patch from one old tree, named after its folder.
Outcome BuildPatch(FileSystem& fs, const std::string& oldDirectory, const std::string& newDirectory,
                   const std::string& patchPath, BuildListener& listener, BuildSummary& summary);

// The last component of `directory`, as a baseline's default name.
std::string BaselineNameOf(const std::string& directory);

} // namespace engine
