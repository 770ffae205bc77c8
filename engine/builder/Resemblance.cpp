/*
 * Runs a rolling hash over the bytes, keeps the smallest mixed hashes of selected positions in a
 * bounded set, and compares two such sets by walking them together. For segments, boundary needs
 * file order because it carries the last bytes over in tail_, while inside works from its own
 * segment and locks only to merge or record a failure. SegmentSketcher::finish takes no lock, so
 * all those calls must have returned first.
 */
#include "engine/builder/Resemblance.h"

#include <algorithm>
#include <array>
#include <new>
#include <set>

namespace engine {
namespace {

constexpr std::size_t kSketchSize = 256;
// One position in about 256 is a feature.
constexpr uint64_t kFeatureMask = 0xFF;

// Each step is reversible (the multipliers are odd), so distinct inputs stay distinct. Zero maps
// to zero, an input Gear avoids by starting at 1.
uint64_t Mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0x7FB5D329728EA185ull;
    x ^= x >> 27;
    x *= 0x81DADEF4BC2DD44Dull;
    return x ^ (x >> 33);
}

const std::array<uint64_t, 256>& Gear() {
    static const std::array<uint64_t, 256> table = [] {
        std::array<uint64_t, 256> values{};
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = Mix(i + 1);
        return values;
    }();
    return table;
}

} // namespace

void Sketcher::update(const uint8_t* data, std::size_t length) {
    const std::array<uint64_t, 256>& gear = Gear();
    for (std::size_t i = 0; i < length; ++i) {
        hash_ = (hash_ << 1) + gear[data[i]];
        // The top bits depend on the last 64 bytes; the low ones on fewer.
        if ((hash_ >> 40 & kFeatureMask) == 0)
            take(Mix(hash_));
    }
}

void Sketcher::resume(const uint8_t* before, std::size_t length) {
    const std::array<uint64_t, 256>& gear = Gear();
    hash_ = 0;
    for (std::size_t i = 0; i < length; ++i)
        hash_ = (hash_ << 1) + gear[before[i]];
}

// Nothing is lost by merging bounded sets: a feature among the 256 smallest overall is also among
// the 256 smallest of its part.
void Sketcher::merge(const Sketcher& other) {
    for (uint64_t feature : other.smallest_)
        take(feature);
}

void Sketcher::take(uint64_t feature) {
    if (smallest_.size() < kSketchSize) {
        smallest_.insert(feature);
    } else if (feature < *smallest_.rbegin() && smallest_.insert(feature).second) {
        smallest_.erase(std::prev(smallest_.end()));
    }
}

void SegmentSketcher::boundary(const uint8_t* segment, std::size_t length) {
    edges_.resume(tail_.data(), tailLength_);
    edges_.update(segment, std::min(length, Sketcher::kContext));
    // The last kContext bytes so far, some of them from before a short segment.
    const std::size_t kept =
        std::min(tailLength_, Sketcher::kContext - std::min(length, Sketcher::kContext));
    // With 63 bytes held and a 20-byte segment, kept is 43: the newest 43 move to the front and
    // the 20 follow.
    std::copy(tail_.begin() + static_cast<std::ptrdiff_t>(tailLength_ - kept),
              tail_.begin() + static_cast<std::ptrdiff_t>(tailLength_), tail_.begin());
    const std::size_t taken = std::min(length, Sketcher::kContext);
    std::copy(segment + length - taken, segment + length,
              tail_.begin() + static_cast<std::ptrdiff_t>(kept));
    tailLength_ = kept + taken;
}

void SegmentSketcher::inside(const uint8_t* segment, std::size_t length) {
    // boundary has already covered all of so short a segment.
    if (length <= Sketcher::kContext)
        return;
    try {
        Sketcher part;
        part.resume(segment, Sketcher::kContext);
        part.update(segment + Sketcher::kContext, length - Sketcher::kContext);
        std::lock_guard<std::mutex> lock(mutex_);
        insides_.merge(part);
    } catch (const std::bad_alloc&) {
        // Unwinding released the lock taken in the try block, so locking again cannot deadlock.
        std::lock_guard<std::mutex> lock(mutex_);
        outOfMemory_ = true;
    }
}

Sketch SegmentSketcher::finish() {
    if (outOfMemory_)
        throw std::bad_alloc();
    insides_.merge(edges_);
    return insides_.finish();
}

double Resemblance(const Sketch& a, const Sketch& b) {
    // The smallest hashes of the union, and how many of them both hold.
    std::size_t taken = 0, shared = 0;
    // For {1, 3, 5} and {1, 4, 5}, four values are taken and two shared, giving 0.5.
    auto x = a.begin(), y = b.begin();
    while (taken < kSketchSize && x != a.end() && y != b.end()) {
        if (*x == *y) {
            ++shared;
            ++x;
            ++y;
        } else if (*x < *y) {
            ++x;
        } else {
            ++y;
        }
        ++taken;
    }
    return taken == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(taken);
}

} // namespace engine
