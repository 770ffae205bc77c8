// A file sketched in segments, their insides on other threads and in any
// order, against the same file sketched in order.
#include "engine/builder/Resemblance.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

namespace {

std::vector<uint8_t> Noise(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(rng() % 7); // repeats: features hashed alike
    return bytes;
}

engine::Sketch InOrder(const std::vector<uint8_t>& bytes) {
    engine::Sketcher sketcher;
    sketcher.update(bytes.data(), bytes.size());
    return sketcher.finish();
}

// Segments of the given lengths in turn, the last one cut at the end.
engine::Sketch InSegments(const std::vector<uint8_t>& bytes,
                          const std::vector<std::size_t>& lengths) {
    engine::SegmentSketcher sketcher;
    std::vector<std::thread> insides;
    for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const std::size_t length = std::min(lengths[i % lengths.size()], bytes.size() - at);
        sketcher.boundary(bytes.data() + at, length);
        insides.emplace_back(
            [&sketcher, segment = bytes.data() + at, length] { sketcher.inside(segment, length); });
        at += length;
    }
    for (std::thread& inside : insides)
        inside.join();
    return sketcher.finish();
}

TEST(Resemblance, SegmentsSketchAsTheWholeInOrder) {
    const std::vector<uint8_t> bytes = Noise(300000, 7);
    const engine::Sketch expected = InOrder(bytes);
    ASSERT_EQ(expected.size(), 256u);
    // Long segments; ones as short as the hash's context or shorter, whose
    // neighbours' bytes set the next one's first hashes.
    const std::vector<std::vector<std::size_t>> cases = {
        {65536}, {4096, 1}, {62, 63, 64, 5000}, {1, 2, 3, 40000}};
    for (const std::vector<std::size_t>& lengths : cases)
        EXPECT_EQ(InSegments(bytes, lengths), expected) << "first length " << lengths.front();
}

} // namespace
