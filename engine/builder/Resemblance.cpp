#include "engine/builder/Resemblance.h"

#include <algorithm>
#include <array>
#include <set>

namespace engine {
namespace {

constexpr std::size_t kSketchSize = 256;
// One position in about 256 is a feature.
constexpr uint64_t kFeatureMask = 0xFF;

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
        if ((hash_ >> 40 & kFeatureMask) != 0)
            continue;
        const uint64_t feature = Mix(hash_);
        if (smallest_.size() < kSketchSize) {
            smallest_.insert(feature);
        } else if (feature < *smallest_.rbegin() && smallest_.insert(feature).second) {
            smallest_.erase(std::prev(smallest_.end()));
        }
    }
}

double Resemblance(const Sketch& a, const Sketch& b) {
    // The smallest hashes of the union, and how many of them both hold.
    std::size_t taken = 0, shared = 0;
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
