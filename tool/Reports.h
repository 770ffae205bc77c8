#pragma once
// patchtool's machine-readable answers (--json), for a vendor's scripts.
#include "engine/Engine.h"

#include <string>
#include <vector>

namespace tool {

// "old", "new", "mixed" or "neither", as verify prints it.
const char* TreeVersionName(engine::TreeVersion version);

// verify's answer for people: "old NAME", "new", "mixed" followed by a line
// "PATH: NAME" per file, or "neither" (its differences go to standard error).
std::string VerifyText(const engine::TreeReport& report);

// info --json: the patch file and each entry with its kind, path, sizes and
// digests (old ones where the kind has an old file, new ones and whether it
// may be run where it has a new file, the stream's length where it has a
// stream), and the paths of the earlier entries its stream also reads.
std::string PatchInfoJson(const std::string& patchFile, const engine::Patch& patch);

// verify --json: the directory, the patch file, the state, the releases the
// product holds (for "old"), each file with its releases (for "mixed"; an
// empty list is the new version) and, for "neither", each entry in the way.
std::string VerifyJson(const std::string& directory, const std::string& patchFile,
                       const engine::TreeReport& report);

// --version: patchtool's version and the patch format versions it reads and writes.
std::string VersionText();

} // namespace tool
