/*
 * Checks a block cache over the old version by the bytes it hands out and by what it asks of its
 * source. Each test fills a numbered buffer, wraps it in a source that counts reads and can be
 * told to fail, and reads through a cache built on that source. The source keeps only a reference
 * to the buffer, so the buffer is declared first and must outlive it.
 */
#include "engine/delta/OldBlockCache.h"

#include "MemoryStreams.h"

#include <gtest/gtest.h>

#include <random>

namespace delta::test {
namespace {

constexpr std::size_t kBlock = OldBlockCache::kBlockBytes;

// Counts what the cache asks of the old version, and can be made to fail.
class CountingSource : public Source {
public:
    explicit CountingSource(const Bytes& data) : memory_(data) {}
    uint64_t size() const override { return memory_.size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override {
        ++reads;
        // Added before the outcome is known, so a failed read counts its length too.
        bytesRead += length;
        return !failing && memory_.readAt(offset, buffer, length);
    }
    std::size_t reads = 0;
    uint64_t bytesRead = 0;
    bool failing = false;

private:
    MemorySource memory_;
};

Bytes Numbered(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone repeats every 256 bytes, so data from the wrong place could still compare
        // equal. The shift adds one per 2048 bytes: byte 0 is 0, byte 2048 is 1.
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
    }
    return data;
}

TEST(OldBlockCache, RandomReadsGiveTheOldBytesWhateverTheBlocksHeld) {
    // Not a whole number of blocks, and many more blocks than the cache holds.
    const Bytes old = Numbered(200 * kBlock + 123);
    CountingSource source(old);
    OldBlockCache cache(source, 16 * kBlock);
    std::mt19937 rng(5);
    // The middle case starts 0 to 2 bytes past a block's edge; for block 0 the subtraction may
    // wrap, and adding 2 brings it back.
    for (int i = 0; i < 20000; ++i) {
        // Near the end, across block edges, or anywhere.
        const uint64_t position = i % 3 == 0   ? old.size() - 1 - rng() % 40
                                  : i % 3 == 1 ? (rng() % 200) * kBlock - rng() % 3 + 2
                                               : rng() % old.size();
        const std::size_t length = std::min<std::size_t>(
            1 + rng() % 9000, old.size() - static_cast<std::size_t>(position));
        Bytes out(length);
        ASSERT_TRUE(cache.copy(position, out.data(), length)) << position;
        ASSERT_TRUE(std::equal(out.begin(), out.end(), old.begin() + static_cast<long>(position)))
            << "at " << position << ", " << length << " bytes";
        std::size_t got = 0;
        // bytes() may give fewer bytes than asked, but at least one, so the test relies on the
        // first alone.
        const uint8_t* in = cache.bytes(position, length, got);
        ASSERT_NE(in, nullptr);
        ASSERT_GE(got, 1u);
        ASSERT_LE(got, length);
        EXPECT_EQ(*in, old[static_cast<std::size_t>(position)]);
    }
    EXPECT_FALSE(source.failing);
}

TEST(OldBlockCache, WalkingForwardReadsEachByteOnceInLargePieces) {
    const Bytes old = Numbered(1000 * kBlock + 5);
    CountingSource source(old);
    OldBlockCache cache(source);
    // Short steps forward with small jumps back, as a delta of a rebuilt file makes.
    for (uint64_t position = 0; position < old.size(); position += 300) {
        std::size_t got = 0;
        const uint64_t back = position >= 5000 ? position - 5000 : 0;
        ASSERT_NE(cache.bytes(back, 1, got), nullptr);
        ASSERT_NE(cache.bytes(position, 300, got), nullptr);
    }
    // Equality means the jumps 5000 bytes back were served from blocks still held, and that the
    // last step, which asks past the end, read nothing extra.
    EXPECT_EQ(source.bytesRead, old.size());
    // The bound is 125 for these 1000 blocks, so a read must bring in more than eight blocks on
    // average.
    EXPECT_LT(source.reads, old.size() / (8 * kBlock));
}

TEST(OldBlockCache, FailedReadIsReportedAndNotKept) {
    const Bytes old = Numbered(3 * kBlock);
    CountingSource source(old);
    OldBlockCache cache(source);
    source.failing = true;
    std::size_t got = 0;
    EXPECT_EQ(cache.bytes(kBlock + 1, 10, got), nullptr);
    uint8_t field[4];
    // These four bytes straddle the edge between the second and third blocks, so copy() needs
    // both.
    EXPECT_FALSE(cache.copy(2 * kBlock - 2, field, sizeof field));
    source.failing = false;
    const uint8_t* data = cache.bytes(kBlock + 1, 10, got);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(*data, old[kBlock + 1]);
    ASSERT_TRUE(cache.copy(2 * kBlock - 2, field, sizeof field));
    EXPECT_TRUE(std::equal(field, field + 4, old.begin() + 2 * kBlock - 2));
}

} // namespace
} // namespace delta::test
