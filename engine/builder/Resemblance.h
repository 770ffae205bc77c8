#pragma once
// How much two files share, estimated from small sketches: a file's sketch
// holds the smallest hashes of the content-defined positions in it (a
// position where a rolling hash of the bytes before it has some bits zero),
// so that an insertion moves the positions along with the bytes. Two
// sketches estimate the share of such positions the files have in common.
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

namespace engine {

using Sketch = std::vector<uint64_t>; // sorted, distinct

// Takes a file's bytes in order, in pieces of any size.
class Sketcher {
public:
    // The rolling hash at a position depends on that byte and this many
    // before it.
    static constexpr std::size_t kContext = 63;

    void update(const uint8_t* data, std::size_t length);
    // Sets the rolling hash from the bytes before the next ones (kContext of
    // them, fewer at the file's start), taking no features from them: the
    // sketcher then goes on from the middle of a file.
    void resume(const uint8_t* before, std::size_t length);
    // Adds the features another sketcher took from other bytes of the file.
    void merge(const Sketcher& other);
    Sketch finish() const { return {smallest_.begin(), smallest_.end()}; }

private:
    void take(uint64_t feature);

    std::set<uint64_t> smallest_;
    uint64_t hash_ = 0;
};

// Sketches a file given in segments: the caller hands each one to
// `boundary`, in order, and to `inside` on any thread, while others are
// sketched. The sketch is the one a Sketcher fed in order would make.
class SegmentSketcher {
public:
    // The first positions of a segment, whose rolling hash depends on the
    // segment before it.
    void boundary(const uint8_t* segment, std::size_t length);
    // The rest of a segment.
    void inside(const uint8_t* segment, std::size_t length);
    // Once every segment has been through both; throws std::bad_alloc where
    // `inside` ran out of memory.
    Sketch finish();

private:
    Sketcher edges_;
    std::array<uint8_t, Sketcher::kContext> tail_{};
    std::size_t tailLength_ = 0;
    std::mutex mutex_;
    Sketcher insides_;
    bool outOfMemory_ = false;
};

// From 0 (nothing shared) to 1 (the same positions).
double Resemblance(const Sketch& a, const Sketch& b);

} // namespace engine
