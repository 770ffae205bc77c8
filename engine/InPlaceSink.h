#pragma once
// Takes a new version of its old file's size as it is decoded and, instead
// of writing it, compares it with the old file, read through `old`: it keeps
// the stretches that differ, with both their bytes, and the new version's
// digest. That is all an update in place needs. Once the changes pass the
// file's budget (ChangedBytesBudget) it refuses to go on, and
// tooDifferent() says that the file is better written anew.
#include "engine/FileDigest.h"
#include "engine/UpdateInPlace.h"
#include "engine/delta/Delta.h"

namespace engine {

class InPlaceSink : public delta::Sink {
public:
    InPlaceSink(File& old, DigestPool& pool, uint64_t size);
    bool write(const void* data, std::size_t length) override;

    bool tooDifferent() const { return tooDifferent_; }
    // What reading the old file met, when write() refused for that.
    FsError error() const { return error_; }
    uint64_t size() const { return position_; }
    Digest finish() { return digester_.finish(); }
    Stretches takeStretches() { return std::move(stretches_); }

private:
    // Equal bytes between two differences that keep them one stretch: each
    // stretch costs its own write and 12 bytes of the record.
    static constexpr std::size_t kJoinGap = 16;

    // Keeps the differences between `now` and `was`, `length` bytes at
    // position_, and makes `was` the same as `now`; false once they pass
    // the budget.
    bool keepDifferences(const uint8_t* now, uint8_t* was, std::size_t length);

    File& old_;
    FileDigester digester_;
    const uint64_t budget_;
    uint64_t position_ = 0;
    uint64_t changedBytes_ = 0;
    Stretches stretches_;
    bool tooDifferent_ = false;
    FsError error_ = FsError::none;
};

} // namespace engine
