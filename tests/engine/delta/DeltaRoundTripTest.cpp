#include "MemoryStreams.h"

#include "engine/delta/DecodeFailure.h"
#include "engine/delta/Encoder.h"
#include "engine/delta/Format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace delta::test {
namespace {

Bytes EncodeWith(const Bytes& oldData, const Bytes& newData, const EncodeLimits& limits) {
    MemorySource oldSource(oldData), newSource(newData);
    MemorySink out;
    EXPECT_EQ(EncodeWithLimits(oldSource, newSource, out, {}, limits), Status::ok);
    return out.bytes;
}

Bytes EncodeDefault(const Bytes& oldData, const Bytes& newData) {
    return EncodeWith(oldData, newData, EncodeLimits::ForThisProcess());
}

Bytes DecodeOk(const Bytes& oldData, const Bytes& stream, uint64_t newSize) {
    MemorySource oldSource(oldData);
    MemoryReader reader(stream, 1000);
    MemorySink out;
    EXPECT_EQ(Decode(oldSource, reader, newSize, out), Status::ok);
    EXPECT_FALSE(oldSource.outOfRange);
    EXPECT_EQ(reader.position(), stream.size()) << "the decoder must read the whole stream";
    return out.bytes;
}

// The method byte of every packed section of every chunk of `stream`.
std::vector<uint8_t> SectionMethods(const Bytes& stream) {
    std::size_t at = sizeof format::kMagic + 1;
    auto varint = [&] { return ReadVarint([&] { return stream.at(at++); }); };
    varint(); // the old size
    varint(); // the new size
    std::vector<uint8_t> methods;
    while (varint() != 0) {
        std::array<uint64_t, format::kSectionCount> packed{};
        for (uint64_t& length : packed) {
            length = varint() == 0 ? 0 : varint();
        }
        for (uint64_t length : packed) {
            if (length > 0) {
                methods.push_back(stream.at(at));
                at += static_cast<std::size_t>(length);
            }
        }
    }
    return methods;
}

bool HasParts(const Bytes& stream) {
    const std::vector<uint8_t> methods = SectionMethods(stream);
    return std::find(methods.begin(), methods.end(), format::kParts) != methods.end();
}

// Tiny windows, segments, index and chunks, so that small inputs take the
// paths that files of several GiB take.
const EncodeLimits kTinyLimits{4096, 8192, 64, 2, 1000, 3, 1024, 2};

Bytes Random(std::mt19937& rng, std::size_t size) {
    Bytes data(size);
    uint64_t state = rng();
    for (std::size_t i = 0; i < size; i += 8) { // splitmix64: fast enough for megabytes
        state += 0x9E3779B97F4A7C15ull;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        for (std::size_t k = 0; k < 8 && i + k < size; ++k) {
            data[i + k] = static_cast<uint8_t>(z >> (8 * k));
        }
    }
    return data;
}

// Looks like code: a small alphabet with repeats, so matches are ambiguous.
Bytes CodeLike(std::mt19937& rng, std::size_t size) {
    Bytes data(size);
    const uint8_t alphabet[] = {0x00, 0x48, 0x89, 0xE8, 0x8B, 0xFF, 0x0F, 0xC3, 0x24, 0x01};
    for (auto& b : data) {
        b = rng() % 4 == 0 ? static_cast<uint8_t>(rng()) : alphabet[rng() % sizeof alphabet];
    }
    return data;
}

// Words of a small vocabulary, separated by spaces.
Bytes Text(std::mt19937& rng, std::size_t size) {
    std::vector<std::string> words(64);
    for (auto& word : words) {
        word.resize(2 + rng() % 10);
        for (auto& c : word) {
            c = static_cast<char>('a' + rng() % 26);
        }
    }
    Bytes data;
    while (data.size() < size) {
        const std::string& word = words[rng() % words.size()];
        data.insert(data.end(), word.begin(), word.end());
        data.push_back(' ');
    }
    data.resize(size);
    return data;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes Slice(const Bytes& data, std::size_t from, std::size_t length) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(from + length));
}

struct Pair {
    std::string name;
    Bytes oldData;
    Bytes newData;
    // Upper bound on the delta's size, where a good encoder must stay small.
    std::size_t maxDelta;
};

std::vector<Pair> EdgePairs() {
    std::mt19937 rng(7);
    const Bytes base = CodeLike(rng, 64 << 10);
    const Bytes other = Random(rng, 40 << 10);
    Bytes oneByte = base;
    oneByte[30000] ^= 0x5A;
    // Recompiled code: the same layout with scattered changed bytes.
    Bytes rebuilt = base;
    for (std::size_t i = 100; i < rebuilt.size(); i += 97) {
        rebuilt[i] = static_cast<uint8_t>(rebuilt[i] + 4);
    }
    // A relocation table (offset, symbol and type, addend) behind code that
    // grew by a word: every record 4 bytes further on, each offset moved.
    Bytes table, movedTable(4, 0x90);
    for (uint64_t k = 0; k < 2000; ++k) {
        const uint64_t record[3] = {0x40 + 12 * k + rng() % 4, (k % 37) << 32 | 2, rng() % 64};
        Bytes bytes(sizeof record);
        std::memcpy(bytes.data(), record, sizeof record);
        table.insert(table.end(), bytes.begin(), bytes.end());
        const uint64_t moved = record[0] + 4;
        std::memcpy(bytes.data(), &moved, sizeof moved);
        movedTable.insert(movedTable.end(), bytes.begin(), bytes.end());
    }
    // Text and binary data inserted in turn: enough text to be packed apart
    // from the binary literals, and again under tiny limits, where it is not.
    Bytes mixed;
    for (std::size_t k = 0; k < 16; ++k) {
        mixed = Concat({mixed, Slice(base, k * 4096, 4096), Text(rng, 6000), Random(rng, 200)});
    }
    const std::size_t none = std::numeric_limits<std::size_t>::max();
    return {
        {"empty to empty", {}, {}, 64},
        {"empty to something", {}, other, none},
        {"something to empty", base, {}, 64},
        {"identical", base, base, 200},
        {"shorter than a block", Bytes{1, 2, 3}, Bytes{1, 2, 4, 5}, none},
        {"one byte changed", base, oneByte, 200},
        {"insertion", base,
         Concat({Slice(base, 0, 20000), other, Slice(base, 20000, base.size() - 20000)}),
         other.size() + 1000},
        {"deletion", base, Concat({Slice(base, 0, 10000), Slice(base, 30000, base.size() - 30000)}),
         300},
        {"blocks swapped", base, Concat({Slice(base, 32768, 32768), Slice(base, 0, 32768)}), 300},
        {"block repeated", base, Concat({base, Slice(base, 1000, 5000), base}), 400},
        {"scattered changes", base, rebuilt, 3000},
        {"table moved with a field of each record changed", table, movedTable, 1000},
        {"unrelated random", other, Random(rng, 30000), none},
        {"text and binary inserted", base, mixed, 40000},
        {"all zeros grown", Bytes(100000, 0), Bytes(300000, 0), 200},
    };
}

TEST(DeltaRoundTrip, EdgePairsRoundTripAndStaySmall) {
    for (const auto& pair : EdgePairs()) {
        SCOPED_TRACE(pair.name);
        for (const auto& limits : {EncodeLimits::ForThisProcess(), kTinyLimits}) {
            const Bytes stream = EncodeWith(pair.oldData, pair.newData, limits);
            EXPECT_EQ(DecodeOk(pair.oldData, stream, pair.newData.size()), pair.newData);
        }
        EXPECT_LE(EncodeDefault(pair.oldData, pair.newData).size(), pair.maxDelta);
    }
}

// An old version, and a new one made from it by random edits: changed bytes,
// insertions of fresh or copied data, deletions, moved ranges.
Pair RandomPair(uint32_t seed) {
    std::mt19937 rng(seed);
    const std::size_t size = 1 + rng() % (200 << 10);
    Pair pair{
        "seed " + std::to_string(seed), rng() % 2 ? CodeLike(rng, size) : Random(rng, size), {}, 0};
    Bytes& out = pair.newData;
    const Bytes& old = pair.oldData;
    std::size_t at = 0;
    while (at < old.size()) {
        const std::size_t length = std::min<std::size_t>(old.size() - at, 1 + rng() % 20000);
        switch (rng() % 6) {
        case 0: { // kept with scattered changes
            Bytes part = Slice(old, at, length);
            for (std::size_t i = rng() % 50; i < part.size(); i += 1 + rng() % 200) {
                part[i] = static_cast<uint8_t>(rng());
            }
            out.insert(out.end(), part.begin(), part.end());
            break;
        }
        case 1: { // fresh data inserted
            const Bytes fresh = Random(rng, rng() % 3000);
            out.insert(out.end(), fresh.begin(), fresh.end());
            break;
        }
        case 2: // deleted
            break;
        case 3: { // copied from elsewhere
            const std::size_t from = rng() % old.size();
            const std::size_t n = std::min<std::size_t>(old.size() - from, rng() % 5000);
            out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(from),
                       old.begin() + static_cast<std::ptrdiff_t>(from + n));
            break;
        }
        default: // kept
            out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(at),
                       old.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
        at += length;
    }
    return pair;
}

TEST(DeltaRoundTrip, SeededRandomEdits) {
    const uint32_t first = std::random_device{}();
    for (uint32_t k = 0; k < 24; ++k) {
        const Pair pair = RandomPair(first + k);
        SCOPED_TRACE(pair.name); // reproduce with RandomPair(seed)
        for (const auto& limits : {EncodeLimits::ForThisProcess(), kTinyLimits}) {
            const Bytes stream = EncodeWith(pair.oldData, pair.newData, limits);
            ASSERT_EQ(DecodeOk(pair.oldData, stream, pair.newData.size()), pair.newData);
        }
    }
}

// Pieces matched on other threads and chunks packed on others are written in
// order: the stream is the same whatever the number of threads.
TEST(DeltaRoundTrip, StreamDoesNotDependOnTheThreads) {
    std::mt19937 rng(7);
    Bytes oldData = CodeLike(rng, 3 << 20);
    Bytes newData = oldData;
    for (std::size_t at = 0; at < newData.size(); at += 4099) {
        newData[at] = static_cast<uint8_t>(rng());
    }
    EncodeLimits one = EncodeLimits::ForThisProcess();
    one.sectionBytes = 64 << 10;
    one.pieceBytes = 256 << 10;
    one.threads = one.chunksInFlight = 1;
    EncodeLimits many = one;
    many.threads = 8;
    many.chunksInFlight = 4;
    const Bytes stream = EncodeWith(oldData, newData, one);
    EXPECT_EQ(EncodeWith(oldData, newData, many), stream);
    EXPECT_EQ(DecodeOk(oldData, stream, newData.size()), newData);
}

// Records of a table that moved by a few hundred bytes, a field of each
// changed: only matching that looks that far for approximate alignments
// follows them; a small file is matched both ways and the one that packs
// smaller is written.
TEST(DeltaRoundTrip, SmallFileKeepsTheSmallerOfNarrowAndWideMatching) {
    std::mt19937 rng(5);
    constexpr uint32_t kMoved = 500;
    const Bytes code = CodeLike(rng, 8 << 10);
    Bytes table, movedTable;
    for (uint32_t k = 0; k < 3000; ++k) {
        const uint32_t record[4] = {0x1000 + 16 * k, k % 7, static_cast<uint32_t>(rng() % 3), 0x40};
        Bytes bytes(sizeof record);
        std::memcpy(bytes.data(), record, sizeof record);
        table.insert(table.end(), bytes.begin(), bytes.end());
        const uint32_t moved = record[0] + kMoved;
        std::memcpy(bytes.data(), &moved, sizeof moved);
        movedTable.insert(movedTable.end(), bytes.begin(), bytes.end());
    }
    const Bytes oldData = Concat({code, table});
    const Bytes newData = Concat({code, Slice(code, 0, kMoved), movedTable});
    EncodeLimits narrowOnly = EncodeLimits::ForThisProcess();
    narrowOnly.bothShiftsUpTo = 0;
    const Bytes narrow = EncodeWith(oldData, newData, narrowOnly);
    const Bytes smaller = EncodeDefault(oldData, newData);
    EXPECT_LT(smaller.size(), narrow.size());
    EXPECT_EQ(DecodeOk(oldData, smaller, newData.size()), newData);
}

// Sink that only records what it is given, to check bounded writes.
class CountingSink : public Sink {
public:
    explicit CountingSink(const Bytes& expected) : expected_(expected) {}
    bool write(const void* data, std::size_t length) override {
        largestWrite = std::max(largestWrite, length);
        matches = matches && length <= expected_.size() - written &&
                  std::memcmp(data, expected_.data() + written, length) == 0;
        written += length;
        return true;
    }
    std::size_t largestWrite = 0;
    std::size_t written = 0;
    bool matches = true;

private:
    const Bytes& expected_;
};

TEST(DeltaRoundTrip, LargeFileStreamsInBoundedPieces) {
    std::mt19937 rng(11);
    const Bytes old = CodeLike(rng, 6 << 20);
    Bytes changed = old;
    for (std::size_t i = 0; i < 3 << 20; i += 4) {
        changed[i] = static_cast<uint8_t>(changed[i] + 1); // no 8 bytes left equal
    }
    // Over the format's section size, so the extra bytes span chunks.
    const Bytes newData =
        Concat({Slice(changed, 0, 4 << 20), Random(rng, 5 << 20), Slice(old, 4 << 20, 2 << 20)});
    const Bytes stream = EncodeDefault(old, newData);
    EXPECT_LT(stream.size(), newData.size() / 2);
    // Its chunks are unpacked while those before them are applied.
    EXPECT_FALSE(HasParts(stream));

    MemorySource oldSource(old);
    MemoryReader reader(stream, 1 << 16);
    CountingSink out(newData);
    uint64_t lastDone = 0;
    std::size_t reports = 0;
    const Progress progress = [&](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, newData.size());
        EXPECT_GE(done, lastDone);
        lastDone = done;
        ++reports;
        return true;
    };
    ASSERT_EQ(Decode(oldSource, reader, newData.size(), out, progress), Status::ok);
    EXPECT_TRUE(out.matches);
    EXPECT_EQ(out.written, newData.size());
    EXPECT_EQ(lastDone, newData.size());
    EXPECT_GT(reports, 10u);
    EXPECT_LE(out.largestWrite, std::size_t{1} << 20);
    EXPECT_LE(oldSource.largestRead, std::size_t{1} << 20);
}

TEST(DeltaRoundTrip, ALoneChunksLargeSectionsAreCutInParts) {
    std::mt19937 rng(12);
    const Bytes old = CodeLike(rng, 600 << 10);
    Bytes changed = old;
    for (std::size_t i = 0; i < changed.size(); i += 1 + rng() % 97) {
        changed[i] = static_cast<uint8_t>(rng());
    }
    const Bytes newData = Concat({Slice(changed, 0, 300 << 10), CodeLike(rng, 64 << 10),
                                  Slice(changed, 300 << 10, 300 << 10)});
    const Bytes stream = EncodeDefault(old, newData);
    ASSERT_TRUE(HasParts(stream));
    EXPECT_EQ(DecodeOk(old, stream, newData.size()), newData);
}

class FailingSink : public Sink {
public:
    bool write(const void*, std::size_t) override { return false; }
};

class FailingSource : public Source {
public:
    explicit FailingSource(uint64_t size) : size_(size) {}
    uint64_t size() const override { return size_; }
    bool readAt(uint64_t, void*, std::size_t) override { return false; }

private:
    uint64_t size_;
};

// Reads as `inner` up to `from`, and fails past it.
class FailingFrom : public Source {
public:
    FailingFrom(Source& inner, uint64_t from) : inner_(inner), from_(from) {}
    uint64_t size() const override { return inner_.size(); }
    bool readAt(uint64_t offset, void* buffer, std::size_t length) override {
        return offset + length <= from_ && inner_.readAt(offset, buffer, length);
    }

private:
    Source& inner_;
    uint64_t from_;
};

class FailingReader : public Reader {
public:
    std::ptrdiff_t read(void*, std::size_t) override { return -1; }
};

TEST(DeltaRoundTrip, StreamFailuresAndCancellationAreReported) {
    std::mt19937 rng(3);
    const Bytes old = CodeLike(rng, 300000);
    Bytes newData = old;
    newData[1000] ^= 1;
    const Bytes stream = EncodeDefault(old, newData);
    MemorySource oldSource(old), newSource(newData);
    FailingSink failingSink;
    FailingSource failingSource(old.size());
    MemorySink sink;
    const Progress cancel = [](uint64_t, uint64_t) { return false; };

    EXPECT_EQ(Encode(oldSource, newSource, failingSink), Status::writeFailed);
    EXPECT_EQ(Encode(failingSource, newSource, sink), Status::readFailed);
    EXPECT_EQ(Encode(oldSource, newSource, sink, cancel), Status::writeFailed);
    // The new version fails past its first segment, after the read beside the indexing.
    FailingFrom failingLater(newSource, 5 * kTinyLimits.newSegment);
    EXPECT_EQ(EncodeWithLimits(oldSource, failingLater, sink, {}, kTinyLimits), Status::readFailed);

    MemoryReader reader(stream);
    EXPECT_EQ(Decode(failingSource, reader, newData.size(), sink), Status::readFailed);
    FailingReader failingReader;
    EXPECT_EQ(Decode(oldSource, failingReader, newData.size(), sink), Status::readFailed);
    MemoryReader again(stream);
    EXPECT_EQ(Decode(oldSource, again, newData.size(), failingSink), Status::writeFailed);
    MemoryReader cancelled(stream);
    EXPECT_EQ(Decode(oldSource, cancelled, newData.size(), sink, cancel), Status::writeFailed);
}

// Accepts its first writes and fails the next, counting the calls after that.
class SinkFailingAfter : public Sink {
public:
    explicit SinkFailingAfter(std::size_t accepted) : accepted_(accepted) {}
    bool write(const void*, std::size_t) override {
        if (failed_) {
            ++callsAfterFailure;
        }
        failed_ = failed_ || accepted_-- == 0;
        return !failed_;
    }
    std::size_t callsAfterFailure = 0;

private:
    std::size_t accepted_;
    bool failed_ = false;
};

// The output is written on another thread while the next piece is decoded:
// a failure there must still end the decoding, wherever it comes.
TEST(DeltaRoundTrip, LaterWriteFailureEndsDecodingWithoutMoreWrites) {
    std::mt19937 rng(4);
    const Bytes old = CodeLike(rng, 3 << 20);
    Bytes newData = old;
    newData[2 << 20] ^= 1;
    const Bytes stream = EncodeDefault(old, newData);
    MemorySource oldSource(old);
    for (std::size_t accepted : {0u, 1u, 5u}) {
        SCOPED_TRACE(accepted);
        MemoryReader reader(stream);
        SinkFailingAfter sink(accepted);
        EXPECT_EQ(Decode(oldSource, reader, newData.size(), sink), Status::writeFailed);
        EXPECT_EQ(sink.callsAfterFailure, 0u);
    }
}

TEST(DeltaRoundTrip, DeltaForAnotherOldVersionOrSizeIsCorrupt) {
    std::mt19937 rng(5);
    const Bytes old = CodeLike(rng, 5000);
    const Bytes newData = Concat({old, Random(rng, 100)});
    const Bytes stream = EncodeDefault(old, newData);
    const Bytes shorterOld = Slice(old, 0, 4999);
    MemorySource shorter(shorterOld), oldSource(old);
    MemorySink sink;
    MemoryReader reader(stream), again(stream);
    EXPECT_EQ(Decode(shorter, reader, newData.size(), sink), Status::corrupt);
    EXPECT_EQ(Decode(oldSource, again, newData.size() + 1, sink), Status::corrupt);
}

} // namespace
} // namespace delta::test
