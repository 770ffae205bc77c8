// The file digest against a plain computation of what the format says it is,
// on every path that computes it: in memory, fed in pieces on the caller's
// thread or the pool's, and read from a file.
#include "engine/FileDigest.h"
#include "engine/fs/testing/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr std::size_t kSegment = engine::kDigestSegmentSize;

std::vector<uint8_t> Noise(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(rng());
    return bytes;
}

// SHA-256 of the size (8 bytes, little-endian) and of each segment's SHA-256.
engine::Digest Reference(const std::vector<uint8_t>& bytes) {
    engine::Sha256 outer;
    uint8_t size[8];
    for (std::size_t i = 0; i < 8; ++i)
        size[i] = static_cast<uint8_t>(uint64_t{bytes.size()} >> (8 * i));
    outer.update(size, sizeof size);
    for (std::size_t at = 0; at < bytes.size(); at += kSegment) {
        engine::Sha256 segment;
        segment.update(bytes.data() + at, std::min(kSegment, bytes.size() - at));
        const engine::Digest digest = segment.finish();
        outer.update(digest.data(), digest.size());
    }
    return outer.finish();
}

// Pieces of every awkward length: across segment ends, and more than a
// segment at once.
constexpr std::size_t kAwkwardPieces[] = {1, 4095, kSegment - 7, kSegment + 13, 3 * kSegment};
// Pieces of a first segment, which is hashed as it fills.
constexpr std::size_t kFillingPieces[] = {100 << 10, (64 << 10) + 3, 256 << 10};

template <std::size_t N>
engine::Digest Fed(const std::vector<uint8_t>& bytes, engine::FileDigester& digester,
                   const std::size_t (&pieces)[N]) {
    for (std::size_t at = 0, i = 0; at < bytes.size(); ++i) {
        const std::size_t piece = std::min(pieces[i % N], bytes.size() - at);
        digester.update(bytes.data() + at, piece);
        at += piece;
    }
    return digester.finish();
}

engine::Digest Read(const std::vector<uint8_t>& bytes, engine::DigestPool& pool) {
    engine::MemoryFile file(std::make_shared<engine::Bytes>(bytes));
    engine::Digest digest{};
    EXPECT_EQ(engine::DigestFile(file, bytes.size(), pool, digest), engine::FsError::none);
    return digest;
}

TEST(FileDigest, EveryPathGivesThePlainComputation) {
    // Two threads and twelve segments: segments wait for a free buffer.
    const std::size_t sizes[] = {0,
                                 1,
                                 kSegment - 1,
                                 kSegment,
                                 kSegment + 1,
                                 2 * kSegment,
                                 3 * kSegment + 17,
                                 12 * kSegment + 5};
    engine::DigestPool inline_(0), threads(2);
    engine::FileDigester serial(inline_), parallel(threads);
    for (std::size_t size : sizes) {
        const std::vector<uint8_t> bytes = Noise(size, static_cast<uint32_t>(size));
        const std::string expected = engine::DigestHex(Reference(bytes));
        // The digesters go on from one size to the next after each digest.
        EXPECT_EQ(engine::DigestHex(engine::DigestOfBytes(bytes.data(), bytes.size())), expected)
            << size;
        for (engine::FileDigester* digester : {&serial, &parallel}) {
            EXPECT_EQ(engine::DigestHex(Fed(bytes, *digester, kAwkwardPieces)), expected) << size;
            EXPECT_EQ(engine::DigestHex(Fed(bytes, *digester, kFillingPieces)), expected) << size;
        }
        EXPECT_EQ(engine::DigestHex(Read(bytes, threads)), expected) << size;
    }
}

TEST(FileDigest, AChangedByteInAnySegmentOrSegmentsInAnotherOrderShow) {
    const std::vector<uint8_t> original = Noise(4 * kSegment + 100, 1);
    engine::DigestPool pool(3);
    const engine::Digest digest = Read(original, pool);
    for (std::size_t at : {std::size_t{0}, 2 * kSegment - 1, 2 * kSegment, 3 * kSegment + 500,
                           original.size() - 1}) {
        std::vector<uint8_t> changed = original;
        changed[at] ^= 0x01;
        EXPECT_NE(Read(changed, pool), digest) << "byte " << at;
    }
    std::vector<uint8_t> swapped = original;
    std::swap_ranges(swapped.begin(), swapped.begin() + kSegment, swapped.begin() + kSegment);
    EXPECT_NE(Read(swapped, pool), digest);
    // A byte more, even a zero, is another file.
    std::vector<uint8_t> longer = original;
    longer.push_back(0);
    EXPECT_NE(Read(longer, pool), digest);
}

TEST(FileDigest, AFileShorterThanItsSizeIsAnError) {
    engine::MemoryFile file(std::make_shared<engine::Bytes>(Noise(kSegment + 10, 2)));
    engine::DigestPool pool(2);
    engine::Digest digest{};
    EXPECT_EQ(engine::DigestFile(file, kSegment + 11, pool, digest), engine::FsError::io);
}

} // namespace
