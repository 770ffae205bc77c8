#pragma once
// How much two files share, estimated from small sketches: a file's sketch
// holds the smallest hashes of the content-defined positions in it (a
// position where a rolling hash of the bytes before it has its low bits
// zero), so that an insertion moves the positions along with the bytes.
// Two sketches estimate the share of such positions the files have in common.
#include "engine/fs/FileSystem.h"

#include <cstdint>
#include <vector>

namespace engine {

using Sketch = std::vector<uint64_t>; // sorted, distinct

FsError SketchFile(File& file, uint64_t size, Sketch& sketch);

// From 0 (nothing shared) to 1 (the same positions).
double Resemblance(const Sketch& a, const Sketch& b);

} // namespace engine
