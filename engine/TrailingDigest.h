#pragma once
// The digest of a file taken while something else works through it: the
// caller says how far its own work has come, and the file is read in order
// up to the same share of it, on the caller's thread, and digested on a
// worker. Apply checks a large old version this way while the decoder
// rebuilds the new one from it, so that the check costs little time of its
// own.
#include "engine/Sha256Worker.h"
#include "engine/fs/FileSystem.h"

#include <vector>

namespace engine {

class TrailingDigest {
public:
    // The first `size` bytes of `file`, keeping pace with work of `paceTotal` units.
    TrailingDigest(File& file, uint64_t size, uint64_t paceTotal)
        : file_(file), size_(size), paceTotal_(paceTotal) {}

    // Reads on to the share of the file that `done` of the pace's units stand for.
    void keepPace(uint64_t done);
    // Reads the rest; the digest, or the first read error met.
    FsError finish(Digest& digest);

private:
    void readTo(uint64_t end);

    File& file_;
    uint64_t size_;
    uint64_t paceTotal_;
    uint64_t read_ = 0;
    FsError error_ = FsError::none;
    Sha256Worker sha_;
    std::vector<uint8_t> buffer_;
};

} // namespace engine
