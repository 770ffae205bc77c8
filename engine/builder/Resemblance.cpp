#include "engine/builder/Resemblance.h"

#include <algorithm>
#include <array>
#include <set>

namespace engine {
namespace {

constexpr std::size_t kSketchSize = 256;
// One position in about 256 is a feature.
constexpr uint64_t kFeatureMask = 0xFF;
constexpr std::size_t kReadPiece = 1u << 20;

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

FsError SketchFile(File& file, uint64_t size, Sketch& sketch) {
    const std::array<uint64_t, 256>& gear = Gear();
    std::set<uint64_t> smallest;
    std::vector<uint8_t> buffer(kReadPiece);
    uint64_t hash = 0;
    for (uint64_t offset = 0; offset < size;) {
        const auto want =
            static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), size - offset));
        std::size_t got = 0;
        FsError error = file.readAt(offset, buffer.data(), want, got);
        if (error != FsError::none)
            return error;
        if (got != want)
            return FsError::io;
        for (std::size_t i = 0; i < got; ++i) {
            hash = (hash << 1) + gear[buffer[i]];
            // The top bits depend on the last 64 bytes; the low ones on fewer.
            if ((hash >> 40 & kFeatureMask) != 0)
                continue;
            const uint64_t feature = Mix(hash);
            if (smallest.size() < kSketchSize) {
                smallest.insert(feature);
            } else if (feature < *smallest.rbegin() && smallest.insert(feature).second) {
                smallest.erase(std::prev(smallest.end()));
            }
        }
        offset += got;
    }
    sketch.assign(smallest.begin(), smallest.end());
    return FsError::none;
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
