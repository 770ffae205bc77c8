#pragma once
// How much two files share, estimated from small sketches: a file's sketch
// holds the smallest hashes of the content-defined positions in it (a
// position where a rolling hash of the bytes before it has some bits zero),
// so that an insertion moves the positions along with the bytes. Two
// sketches estimate the share of such positions the files have in common.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

namespace engine {

using Sketch = std::vector<uint64_t>; // sorted, distinct

// Takes a file's bytes in order, in pieces of any size.
class Sketcher {
public:
    void update(const uint8_t* data, std::size_t length);
    Sketch finish() const { return {smallest_.begin(), smallest_.end()}; }

private:
    std::set<uint64_t> smallest_;
    uint64_t hash_ = 0;
};

// From 0 (nothing shared) to 1 (the same positions).
double Resemblance(const Sketch& a, const Sketch& b);

} // namespace engine
