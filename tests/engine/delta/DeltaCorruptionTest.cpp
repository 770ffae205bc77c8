// Malformed delta streams must fail with Status::corrupt: no crash, no read
// outside the old version, no output beyond the new size (ASan and UBSan in
// the sanitizer build watch for the rest).
#include "MemoryStreams.h"

#include "engine/delta/Format.h"
#include "engine/delta/Sections.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace delta::test {
namespace {

// Leaves the output and the range flag with the caller, also after a failure. The flag is read
// only after Decode, because the source sets it as reads come in.
Status DecodeInto(const Bytes& old, const Bytes& stream, uint64_t newSize, MemorySink& out,
                  bool& outOfRange) {
    MemorySource oldSource(old);
    MemoryReader reader(stream, 777);
    const Status status = Decode(oldSource, reader, newSize, out);
    outOfRange = oldSource.outOfRange;
    return status;
}

// Checks the bounds whatever the status, so each test that goes through here also proves that a
// refused stream wrote no more than newSize bytes.
Status DecodeStatus(const Bytes& old, const Bytes& stream, uint64_t newSize) {
    MemorySink out;
    bool outOfRange = false;
    const Status status = DecodeInto(old, stream, newSize, out, outOfRange);
    EXPECT_FALSE(outOfRange);
    EXPECT_LE(out.bytes.size(), newSize);
    return status;
}

// The stream is the delta that leads from old to newData.
struct Fixture {
    Bytes old;
    Bytes newData;
    Bytes stream;
};

// A small pair whose delta uses every section: seeks, differences, extras.
Fixture SmallDelta() {
    std::mt19937 rng(1);
    Fixture f;
    for (int i = 0; i < 3000; ++i) {
        f.old.push_back(static_cast<uint8_t>(rng() % 16));
    }
    // The new version is the second half of the old one, 1500 bytes, with every fortieth byte from
    // 10 on raised by 3; then 200 random bytes; then the first 1000 old bytes, which lie before
    // the part already copied. That makes 2700 bytes.
    f.newData.assign(f.old.begin() + 1500, f.old.end());
    for (std::size_t i = 10; i < f.newData.size(); i += 40) {
        f.newData[i] = static_cast<uint8_t>(f.newData[i] + 3);
    }
    for (int i = 0; i < 200; ++i) {
        f.newData.push_back(static_cast<uint8_t>(rng()));
    }
    f.newData.insert(f.newData.end(), f.old.begin(), f.old.begin() + 1000);
    MemorySource oldSource(f.old), newSource(f.newData);
    MemorySink sink;
    EXPECT_EQ(Encode(oldSource, newSource, sink), Status::ok);
    f.stream = sink.bytes;
    return f;
}

// Magic, version, then both sizes as varints. Tests that need a wrong version or size pass it
// here, and chunks are appended after it.
Bytes Header(uint64_t oldSize, uint64_t newSize, uint8_t version = format::kStreamVersion) {
    Bytes out(std::begin(format::kMagic), std::end(format::kMagic));
    out.push_back(version);
    format::PutVarint(out, oldSize);
    format::PutVarint(out, newSize);
    return out;
}

TEST(DeltaCorruption, EveryTruncationIsCorrupt) {
    const Fixture f = SmallDelta();
    // The whole stream must decode first, or a decoder that refused everything would pass the
    // loop.
    ASSERT_EQ(DecodeStatus(f.old, f.stream, f.newData.size()), Status::ok);
    for (std::size_t length = 0; length < f.stream.size(); ++length) {
        SCOPED_TRACE("truncated to " + std::to_string(length));
        EXPECT_EQ(DecodeStatus(f.old,
                               Bytes(f.stream.begin(),
                                     f.stream.begin() + static_cast<std::ptrdiff_t>(length)),
                               f.newData.size()),
                  Status::corrupt);
    }
}

// LZMA carries no check of its own (the patch file's digest and the new
// version's digest catch damage), so a flip inside packed data may decode to
// other bytes; it must still never read outside the old version, write past
// the new size, or end in anything but ok or corrupt.
TEST(DeltaCorruption, EveryFlippedBitStaysInBounds) {
    const Fixture f = SmallDelta();
    for (std::size_t bit = 0; bit < f.stream.size() * 8; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        Bytes damaged = f.stream;
        // Bits count from the lowest of each byte: bit 13 is byte 1 with the mask 0x20.
        damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        MemorySink out;
        bool outOfRange = false;
        const Status status = DecodeInto(f.old, damaged, f.newData.size(), out, outOfRange);
        EXPECT_FALSE(outOfRange);
        // A flip that goes unnoticed must still give the full size; a shorter output has to be
        // reported as corrupt.
        if (status == Status::ok) {
            EXPECT_EQ(out.bytes.size(), f.newData.size());
        } else {
            EXPECT_EQ(status, Status::corrupt);
        }
    }
}

TEST(DeltaCorruption, RandomGarbageAfterTheHeaderIsCorrupt) {
    const Fixture f = SmallDelta();
    // The seed differs from run to run, so the trace prints it: putting it in here repeats a
    // failure.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const Bytes header = Header(f.old.size(), f.newData.size());
    // If the header built here differed from the real one, the streams below could be refused for
    // their header and never reach the chunk parser.
    ASSERT_TRUE(std::equal(header.begin(), header.end(), f.stream.begin()));
    for (int round = 0; round < 200; ++round) {
        Bytes damaged = header;
        for (std::size_t garbage = rng() % 200; garbage > 0; --garbage) {
            // About three bytes in four are below 8, which read as short lengths and let the
            // parser get further than evenly spread bytes would.
            damaged.push_back(static_cast<uint8_t>(rng() % 4 ? rng() % 8 : rng()));
        }
        EXPECT_EQ(DecodeStatus(f.old, damaged, f.newData.size()), Status::corrupt);
    }
}

// Streams built by hand, with well-formed compression around wrong values, so
// that the decoder's own checks are what catches them.
Bytes Varints(std::initializer_list<uint64_t> values) {
    Bytes out;
    for (uint64_t v : values) {
        format::PutVarint(out, v);
    }
    return out;
}

// Pairs of the runs section: equal bytes, then different ones.
Bytes Runs(std::initializer_list<std::pair<uint64_t, uint64_t>> pairs) {
    Bytes out;
    for (const auto& [equal, different] : pairs) {
        // A count of different bytes from kRunEscape up does not go into the low bits. They hold
        // kRunEscape and a second varint holds the rest: kRunEscape + 3 is followed by 3, and
        // kRunEscape itself by 0.
        const uint64_t low = std::min(different, format::kRunEscape);
        format::PutVarint(out, equal << format::kRunBits | low);
        if (low == format::kRunEscape) {
            format::PutVarint(out, different - format::kRunEscape);
        }
    }
    return out;
}

// The output length and the raw sections of one chunk. Nothing ties output to what the sections
// produce, so a case can make them disagree.
struct Chunk {
    uint64_t output;
    Bytes control, runs, bytes, extra;
    Bytes text = {};
};

// An empty section packs to no bytes at all, not even a method byte.
Bytes Packed(format::Section section, const Bytes& raw) {
    Bytes out;
    if (!raw.empty()) {
        EXPECT_TRUE(PackSection(section, raw.data(), raw.size(), out));
    }
    return out;
}

// Writes each chunk as its output length, the lengths of its sections, then the packed sections in
// the same order. With ten extra bytes and the control 0, 0, 10 the fields are 10, 3, the packed
// control length, 0, 0, 10, the packed extra length, 0.
Bytes Stream(Bytes header, const std::vector<Chunk>& chunks, bool terminated = true) {
    for (const auto& chunk : chunks) {
        // The index is also cast to format::Section, so this order must match the values of that
        // enum.
        const Bytes* raws[] = {&chunk.control, &chunk.runs, &chunk.bytes, &chunk.extra,
                               &chunk.text};
        Bytes fields = Varints({chunk.output});
        Bytes packed;
        for (std::size_t s = 0; s < format::kSectionCount; ++s) {
            const Bytes p = Packed(static_cast<format::Section>(s), *raws[s]);
            format::PutVarint(fields, raws[s]->size());
            // An empty section has only its raw length, 0. A packed length after it would be read
            // as the next section's field.
            if (!raws[s]->empty()) {
                format::PutVarint(fields, p.size());
            }
            packed.insert(packed.end(), p.begin(), p.end());
        }
        header.insert(header.end(), fields.begin(), fields.end());
        header.insert(header.end(), packed.begin(), packed.end());
    }
    if (terminated) {
        // A chunk with an output of 0 ends the stream.
        header.push_back(0);
    }
    return header;
}

// Four times this is 2^64, so lengths made from it wrap around to small sums.
constexpr uint64_t kBig = uint64_t{1} << 62;

TEST(DeltaCorruption, WellPackedButInconsistentStreamsAreCorrupt) {
    const Bytes old(100, 7);
    // Sanity: the hand-built form decodes when its values are right.
    const Bytes good = Stream(
        Header(100, 30), {{30, Varints({0, 20, 10}), Runs({{5, 15}}), Bytes(15, 1), Bytes(10, 9)}});
    // The control reads as seek 0, 20 bytes compared with the old version, 10 extra bytes. The run
    // pair splits the 20 into 5 equal and 15 different, which take the 15 bytes of the next
    // section. 20 + 10 is the chunk's 30.
    ASSERT_EQ(DecodeStatus(old, good, 30), Status::ok);
    const Bytes restEqual =
        Stream(Header(100, 30),
               {{30, Varints({0, 20, 10}), Runs({{2, 3}, {0, 0}}), Bytes(3, 1), Bytes(10, 9)}});
    // The first pair covers 2 + 3 of the 20 bytes. The pair 0, 0 makes the other 15 equal, so
    // three different bytes are enough.
    ASSERT_EQ(DecodeStatus(old, restEqual, 30), Status::ok);
    // With a text section, each entry's literal length says where it copies from.
    const Chunk textApart{30,
                          Varints({0, 20, 2 * 4 + 1, 0, 0, 2 * 6}),
                          Runs({{5, 15}}),
                          Bytes(15, 1),
                          Bytes(6, 9),
                          Bytes(4, 't')};
    // Literal lengths are doubled here, and the low bit picks the text section: 2 * 4 + 1 takes 4
    // bytes from text, 2 * 6 takes 6 from extra. 20 + 4 + 6 is 30 again.
    ASSERT_EQ(DecodeStatus(old, Stream(Header(100, 30), {textApart}), 30), Status::ok);
    // The control asks for exactly 4 text bytes, so 5 leave one over and 3 fall one short.
    auto withText = [&textApart](Bytes text) {
        Chunk chunk = textApart;
        chunk.text = std::move(text);
        return Stream(Header(100, 30), {chunk});
    };

    struct Case {
        std::string name;
        Bytes stream;
        // Each case gives the size its header states, so that a mismatch between the two is not
        // what gets it refused.
        uint64_t newSize;
    };
    // Seeks keep their direction in the low bit: 2 * 101 goes forward 101, past the 100 old bytes,
    // and 1 goes back one from the start. 2 * 95 is a valid seek, but 10 bytes from 95 end at 105.
    // The huge lengths add up to 2^64 + 10, which wraps to the chunk's 10, so comparing the sum
    // alone would let them pass. In the overflowing varint the tenth byte, 0x02, lands on bit 64.
    const std::vector<Case> cases = {
        {"unknown version", Stream(Header(100, 30, 1), {}), 30},
        {"no end marker",
         Stream(Header(100, 30),
                {{30, Varints({0, 20, 10}), Runs({{5, 15}}), Bytes(15, 1), Bytes(10, 9)}}, false),
         30},
        {"chunks short of the new size",
         Stream(Header(100, 31),
                {{30, Varints({0, 20, 10}), Runs({{5, 15}}), Bytes(15, 1), Bytes(10, 9)}}),
         31},
        {"chunk beyond the new size",
         Stream(Header(100, 10),
                {{30, Varints({0, 20, 10}), Runs({{5, 15}}), Bytes(15, 1), Bytes(10, 9)}}),
         10},
        {"seek past the old end",
         Stream(Header(100, 10), {{10, Varints({2 * 101, 0, 10}), {}, {}, Bytes(10, 9)}}), 10},
        {"seek before the old start",
         Stream(Header(100, 10), {{10, Varints({1, 0, 10}), {}, {}, Bytes(10, 9)}}), 10},
        {"huge seek",
         Stream(Header(100, 10), {{10, Varints({~uint64_t{0}, 0, 10}), {}, {}, Bytes(10, 9)}}), 10},
        {"differences past the old end",
         Stream(Header(100, 10), {{10, Varints({2 * 95, 10, 0}), Runs({{10, 0}}), {}, {}}}), 10},
        {"entry beyond its chunk",
         Stream(Header(100, 10), {{10, Varints({0, 0, 11}), {}, {}, Bytes(11, 9)}}), 10},
        {"huge lengths that wrap",
         Stream(Header(100, 10), {{10, Varints({0, kBig * 3, kBig + 10}), {}, {}, Bytes(10, 9)}}),
         10},
        {"entry of no bytes",
         Stream(Header(100, 10), {{10, Varints({0, 0, 0, 0, 0, 10}), {}, {}, Bytes(10, 9)}}), 10},
        {"control short of its chunk",
         Stream(Header(100, 20), {{20, Varints({0, 0, 10}), {}, {}, Bytes(20, 9)}}), 20},
        {"runs after the rest of an entry",
         Stream(Header(100, 10), {{10, Varints({0, 10, 0}), Runs({{0, 0}, {10, 0}}), {}, {}}}), 10},
        {"pair beyond its entry",
         Stream(Header(100, 10), {{10, Varints({0, 10, 0}), Runs({{4, 7}}), Bytes(7, 1), {}}}), 10},
        {"runs left over",
         Stream(Header(100, 10), {{10, Varints({0, 10, 0}), Runs({{10, 0}, {1, 0}}), {}, {}}}), 10},
        {"differences missing",
         Stream(Header(100, 10), {{10, Varints({0, 10, 0}), Runs({{0, 10}}), Bytes(9, 1), {}}}),
         10},
        {"extra bytes missing",
         Stream(Header(100, 10), {{10, Varints({0, 0, 10}), {}, {}, Bytes(9, 9)}}), 10},
        {"extra bytes left over",
         Stream(Header(100, 10), {{10, Varints({0, 0, 10}), {}, {}, Bytes(11, 9)}}), 10},
        {"escaped run that wraps",
         Stream(Header(100, 10),
                {{10, Varints({0, 10, 0}), Varints({format::kRunEscape, ~uint64_t{0}}), {}, {}}}),
         10},
        {"varint too long", Stream(Header(100, 10), {{10, Bytes(11, 0x80), {}, {}, Bytes(10, 9)}}),
         10},
        {"varint overflowing 64 bits",
         Stream(
             Header(100, 10),
             {{10, Bytes{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, {}, {}, {}}}),
         10},
        {"section over the size limit",
         Stream(Header(100, 10),
                {{10, Varints({0, 0, 10}), {}, {}, Bytes(format::kMaxSectionBytes + 1, 9)}}),
         10},
        {"text left over", withText(Bytes(5, 't')), 30},
        {"text missing", withText(Bytes(3, 't')), 30},
        {"trailing chunk after the end",
         Stream(Header(100, 10), {{10, Varints({0, 0, 10}), {}, {}, Bytes(10, 9)},
                                  {1, Varints({0, 0, 1}), {}, {}, Bytes(1, 9)}}),
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeStatus(old, c.stream, c.newSize), Status::corrupt);
    }
}

TEST(DeltaCorruption, PackedLengthsThatDisagreeWithTheirSectionsAreCorrupt) {
    const Bytes old(100, 7);
    Bytes stream = Stream(Header(100, 10), {{10, Varints({0, 0, 10}), {}, {}, Bytes(10, 9)}});
    // The chunk's fields, a byte each: its output, the control section's raw
    // and packed lengths, two empty sections, the extra section's lengths.
    const std::size_t controlRaw = Header(100, 10).size() + 1;
    // Skips the control section's raw and packed lengths and the single zeros of the runs and
    // bytes sections.
    const std::size_t extraRaw = controlRaw + 4;
    // The extra section is off by one in each direction, first in its raw length, 10, then in its
    // packed length. The last row raises the control's raw length from 3 to 4.
    for (const auto& [offset, delta] : std::vector<std::pair<std::size_t, int>>{{extraRaw, 1},
                                                                                {extraRaw, -1},
                                                                                {extraRaw + 1, 1},
                                                                                {extraRaw + 1, -1},
                                                                                {controlRaw, 1}}) {
        Bytes damaged = stream;
        damaged[offset] = static_cast<uint8_t>(damaged[offset] + delta);
        SCOPED_TRACE("field at " + std::to_string(offset) + " moved by " + std::to_string(delta));
        EXPECT_EQ(DecodeStatus(old, damaged, 10), Status::corrupt);
    }
}

// A chunk whose only section (extra, 64 bytes) is packed as `packed`.
Bytes ExtraOnly(const Bytes& packed) {
    Bytes stream = Header(100, 64);
    const Bytes control = Varints({0, 0, 64});
    Bytes packedControl{format::kStored};
    packedControl.insert(packedControl.end(), control.begin(), control.end());
    // The control is 3 bytes raw and 4 packed, with its method byte. The zeros are the empty runs,
    // bytes and text sections, which have no packed length.
    const Bytes fields =
        Varints({64, control.size(), packedControl.size(), 0, 0, 64, packed.size(), 0});
    stream.insert(stream.end(), fields.begin(), fields.end());
    stream.insert(stream.end(), packedControl.begin(), packedControl.end());
    stream.insert(stream.end(), packed.begin(), packed.end());
    stream.push_back(0);
    return stream;
}

TEST(DeltaCorruption, BadlyPackedSectionsAreCorrupt) {
    const Bytes old(100, 7);
    const Bytes raw(64, 'x');
    const Bytes lzma = Packed(format::extra, raw);
    // The cases below change byte 1 as the LZMA properties, which holds only if this method was
    // chosen.
    ASSERT_EQ(lzma[0], format::kLzma);
    ASSERT_EQ(DecodeStatus(old, ExtraOnly(lzma), 64), Status::ok);
    Bytes stored{format::kStored};
    stored.insert(stored.end(), raw.begin(), raw.end());
    ASSERT_EQ(DecodeStatus(old, ExtraOnly(stored), 64), Status::ok);

    // Takes the packed bytes by value, so each case starts from the intact ones.
    auto with = [](Bytes packed, std::size_t at, uint8_t value) {
        packed[at] = value;
        return packed;
    };
    Bytes trailing = lzma;
    trailing.push_back(0);
    Bytes shortStored = stored;
    shortStored.pop_back();
    // Properties are lc + 9 * (lp + 5 * pb), so 3 + 9 * 2 is 21 with pb 0, and lc and lp together
    // make 5. The short stored section has 63 bytes after its method byte where the chunk says 64.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"unknown method", with(lzma, 0, format::kParts + 1)},
        {"stored shorter than its section", shortStored},
        {"LZMA properties out of range", with(lzma, 1, format::kMaxLzmaProperties + 1)},
        {"LZMA literal context too large", with(lzma, 1, 3 + 9 * 2)}, // lc 3 + lp 2
        {"LZMA data past its end", trailing},
        {"LZMA data cut short", Bytes(lzma.begin(), lzma.end() - 1)},
        {"method byte alone", Bytes{format::kLzma}},
    };
    for (const auto& [name, packed] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DecodeStatus(old, ExtraOnly(packed), 64), Status::corrupt);
    }
}

// A section in parts: `count` parts (as said in its header), each its raw
// length and its packed bytes.
Bytes InParts(std::size_t count, const std::vector<std::pair<uint64_t, Bytes>>& parts) {
    Bytes out{format::kParts};
    format::PutVarint(out, count);
    for (const auto& [raw, packed] : parts) {
        format::PutVarint(out, raw);
        format::PutVarint(out, packed.size());
    }
    for (const auto& part : parts) {
        out.insert(out.end(), part.second.begin(), part.second.end());
    }
    return out;
}

TEST(DeltaCorruption, BadlyCutSectionsAreCorrupt) {
    const Bytes old(100, 7);
    Bytes stored{format::kStored};
    stored.insert(stored.end(), 24, 'x');
    Bytes stored20{format::kStored};
    stored20.insert(stored20.end(), 20, 'x');
    const Bytes lzma = Packed(format::extra, Bytes(40, 'x'));
    ASSERT_EQ(lzma[0], format::kLzma);
    // 24 stored bytes and 40 from LZMA make the 64 of the section, so parts may use different
    // methods. The bad cases each change one thing about this layout.
    ASSERT_EQ(DecodeStatus(old, ExtraOnly(InParts(2, {{24, stored}, {40, lzma}})), 64), Status::ok);
    Bytes badLzma = lzma;
    badLzma[1] = format::kMaxLzmaProperties + 1;
    Bytes trailing = InParts(2, {{24, stored}, {40, lzma}});
    trailing.push_back(0);
    // 24 + 39 is one short of 64 and 24 + 41 one over. The part of no bytes leaves the sum right
    // and is still refused, as is the nested case, whose inner 20 + 20 gives the 40 it should.
    // Dropping two bytes from trailing removes the added zero and the last byte of the LZMA data.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"one part", InParts(1, {{64, Packed(format::extra, Bytes(64, 'x'))}})},
        {"more parts than the format allows",
         InParts(format::kMaxParts + 1, {{24, stored}, {40, lzma}})},
        {"parts short of the section", InParts(2, {{24, stored}, {39, lzma}})},
        {"parts past the section", InParts(2, {{24, stored}, {41, lzma}})},
        {"a part of no bytes", InParts(3, {{24, stored}, {0, stored}, {40, lzma}})},
        {"a part in parts",
         InParts(2, {{24, stored}, {40, InParts(2, {{20, stored20}, {20, stored20}})}})},
        {"a later part's LZMA corrupt", InParts(2, {{24, stored}, {40, badLzma}})},
        {"bytes after the last part", trailing},
        {"the last part cut short", Bytes(trailing.begin(), trailing.end() - 2)},
    };
    for (const auto& [name, packed] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(DecodeStatus(old, ExtraOnly(packed), 64), Status::corrupt);
    }
}

} // namespace
} // namespace delta::test
