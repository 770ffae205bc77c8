#pragma once
// A bridge: a delta from one old version of a file to another release's old
// version of it, whose own stream goes on from there to the new version (or
// to the next bridge's old version). The old version a bridge leads to is
// read anywhere by the next stream, so it is made in memory (at most
// kMaxBridgedSize bytes) and checked before it is used; nothing of it reaches
// the disk, so an interrupted run leaves nothing of it to recover.
#include "engine/DeltaBase.h"
#include "engine/EngineResults.h"
#include "engine/PatchFormat.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace engine {

// Decodes the bridge stream of `from`, a source of the file at `path`,
// against `base` (`from`'s old version) into `oldVersion`, which must then be
// `to`'s old version, by size and digest (PATCH_RESULT_BAD_RESULT if it is
// not), digested on the pool's threads.
Outcome CrossBridge(File& patchFile, const std::string& path, const PatchSource& from,
                    DeltaBase& base, const PatchSource& to, DigestPool& pool,
                    std::vector<uint8_t>& oldVersion);

} // namespace engine
