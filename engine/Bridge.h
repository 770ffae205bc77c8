#pragma once
// A bridge: a delta from one old version of a file to another release's old
// version of it, whose own delta then makes the new version. The old version
// it leads to is read anywhere by that delta, so it is made in memory (at
// most kMaxBridgedSize bytes) and checked before it is used; nothing of it
// reaches the disk, so an interrupted run leaves nothing of it to recover.
#include "engine/EngineResults.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// Decodes the bridge stream of `entry` (reduced to the source the product
// holds) from the file at `oldPath` into `oldVersion`, which must then be
// `bridged`'s old version, by size and digest (PATCH_RESULT_BAD_RESULT if it
// is not). `decoded` hears the bytes made so far.
Outcome CrossBridge(FileSystem& fs, File& patchFile, const PatchEntry& entry,
                    const std::string& oldPath, const PatchSource& bridged,
                    const std::function<void(uint64_t decoded)>& decoded,
                    std::vector<uint8_t>& oldVersion);

} // namespace engine
