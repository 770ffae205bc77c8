/*
 * Checks that rewriting the displacements after 0xE8 and 0xE9 bytes as absolute targets can be
 * undone exactly, and that doing so makes call-rich code pack smaller. CallRichCode builds the
 * larger inputs from fixed seeds, so a failure repeats on the next run. Some tests call the two
 * filter directions directly. Others go through PackSection, which records its choice in the first
 * packed byte, and UnpackSection, which needs only that byte to undo it. FinalBytesCheck looks
 * into the output buffer while unpacking is still under way.
 */
#include "engine/delta/BranchFilter.h"
#include "engine/delta/Format.h"
#include "engine/delta/Sections.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <random>
#include <string>
#include <vector>

namespace delta::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Overwrites four bytes in place, lowest first. Nothing is grown here, so data must already reach
// at + 4.
void PutField(Bytes& data, std::size_t at, uint32_t value) {
    format::PutLE(data.data() + at, value, 4);
}

// Machine code calling a handful of functions from everywhere, each call
// with its own displacement, among instructions of a small alphabet.
Bytes CallRichCode(std::size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    const uint8_t filler[] = {0x48, 0x89, 0xC3, 0x8B, 0x45, 0x0F, 0x00, 0x24};
    const uint32_t targets[] = {0x100, 0x2345, 0x7000, 0x9ABC};
    Bytes data;
    // Each round adds one byte or five, so asking for room for five keeps a call's field from
    // running past size.
    while (data.size() + 5 <= size) {
        if (rng() % 4 == 0) {
            data.push_back(rng() % 2 ? 0xE8 : 0xE9);
            data.resize(data.size() + 4);
            // A displacement counts from the end of its field, so the size is taken after the four
            // bytes are added. The subtraction wraps for targets behind: 0x100 seen from 0x200
            // gives 0xFFFFFF00.
            const auto after = static_cast<uint32_t>(data.size());
            PutField(data, data.size() - 4, targets[rng() % 4] - after);
        } else {
            data.push_back(filler[rng() % sizeof filler]);
        }
    }
    // At most four bytes are still missing here, so this pads and never cuts.
    data.resize(size, 0x90);
    return data;
}

TEST(BranchFilter, CallsOfOneTargetBecomeTheSameBytesAndComeBack) {
    Bytes code(20, 0x90);
    code[2] = 0xE8;
    // The opcode at 2 has its field in bytes 3 to 6, so the next instruction is at 7. The field
    // holds 0x39, and 0x39 + 7 is 0x40 again. The second one holds 0x2F, and 0x2F + 17 is 0x40
    // too.
    PutField(code, 3, 0x40 - 7); // to 0x40 from 7
    code[12] = 0xE9;
    PutField(code, 13, 0x40 - 17); // to 0x40 from 17
    Bytes filtered = code;
    BranchesToAbsolute(filtered.data(), filtered.size());
    EXPECT_EQ(format::GetLE(filtered.data() + 3, 4), 0x40u);
    EXPECT_EQ(format::GetLE(filtered.data() + 13, 4), 0x40u);
    BranchesToRelative(filtered.data(), filtered.size());
    EXPECT_EQ(filtered, code);
}

TEST(BranchFilter, EveryKindOfFieldComesBackUnchanged) {
    // With 0xE8 everywhere else, each field put in has an opcode right before it: one at 1 belongs
    // to the opcode at 0, one at 20 to the opcode at 19 and ends the 24 bytes.
    auto with = [](std::initializer_list<std::pair<std::size_t, uint32_t>> fields) {
        Bytes data(24, 0xE8);
        for (const auto& [at, value] : fields) {
            PutField(data, at, value);
        }
        return data;
    };
    std::mt19937 rng(13);
    Bytes noise(4096);
    for (auto& b : noise) {
        b = rng() % 3 == 0 ? 0xE8 : static_cast<uint8_t>(rng());
    }
    // In the case written out in bytes, the opcode at 1 has the field FA FF FE 00, or 0x00FEFFFA.
    // Adding its end, 6, would give 0x00FF0000 and turn byte 4 from FE into FF. That is the top
    // byte of the field at 0, which the inverse would then take for a near one.
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"opcodes only, each field another opcode's", Bytes(24, 0xE8)},
        {"backward displacements that wrap below zero", with({{1, 0xFFFFFFF0}, {6, 0xFF000000}})},
        {"forward displacements at the edge of the range", with({{1, 0x00FFFFFF}, {6, 0}})},
        {"far fields left alone", with({{1, 0x12345678}, {6, 0x80000000}})},
        {"an opcode whose field the data cuts off", with({{19, 0x10}})},
        {"a near field that ends the data", with({{20, 0x00FF0010}})},
        // The far field at 0 ends in FE; a near field at 1 would turn that FE into FF.
        {"a far field whose last byte a near field after it would change",
         Bytes{0xE8, 0xE8, 0xFA, 0xFF, 0xFE, 0x00, 0, 0, 0, 0}},
        {"noise full of opcodes", noise},
        {"call-rich code", CallRichCode(4096, 1)},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        Bytes filtered = data;
        BranchesToAbsolute(filtered.data(), filtered.size());
        BranchesToRelative(filtered.data(), filtered.size());
        EXPECT_EQ(filtered, data);
    }
}

TEST(BranchFilter, LiteralCodePacksFilteredAndUnpacksAsItWas) {
    const Bytes code = CallRichCode(64 << 10, 2);
    Bytes packed;
    ASSERT_TRUE(PackSection(format::extra, code.data(), code.size(), packed));
    EXPECT_EQ(packed[0], format::kLzmaBranches);
    Bytes unfiltered;
    // The same bytes packed as another section stay unfiltered, which gives the size to beat.
    ASSERT_TRUE(PackSection(format::bytes, code.data(), code.size(), unfiltered));
    EXPECT_EQ(unfiltered[0], format::kLzma);
    EXPECT_LT(packed.size(), unfiltered.size());

    Bytes raw(code.size());
    ASSERT_EQ(UnpackSection(packed.data(), packed.size(), raw.data(), raw.size()), Status::ok);
    EXPECT_EQ(raw, code);
    EXPECT_EQ(UnpackSection(packed.data(), packed.size() - 1, raw.data(), raw.size()),
              Status::corrupt);
}

// Every report of progress must cover bytes that are already final.
class FinalBytesCheck : public UnpackProgress {
public:
    FinalBytesCheck(const uint8_t* raw, const Bytes& expected) : raw_(raw), expected_(expected) {}
    void unpacked(std::size_t bytes) override {
        // A failed ASSERT returns from here, so the comparison below cannot run past either
        // buffer.
        ASSERT_LE(bytes, expected_.size());
        EXPECT_TRUE(std::equal(raw_, raw_ + bytes, expected_.begin())) << "at " << bytes;
        // A report may repeat the last count but must not fall behind it.
        EXPECT_GE(bytes, reported_);
        reported_ = bytes;
        ++reports_;
    }
    std::size_t reports_ = 0;

private:
    // Points into the buffer being unpacked, which must not be reallocated while reports come in.
    const uint8_t* raw_;
    const Bytes& expected_;
    std::size_t reported_ = 0;
};

// Unpacked beside its place, code is final piece by piece: the LZMA decoder
// goes on copying from the filtered bytes while the copy is unfiltered.
TEST(BranchFilter, CodeUnpackedBesideItsPlaceIsFinalAsItGoes) {
    const Bytes code = CallRichCode(300 << 10, 3);
    Bytes packed;
    ASSERT_TRUE(PackSection(format::extra, code.data(), code.size(), packed));
    ASSERT_EQ(packed[0], format::kLzmaBranches);
    Bytes raw(code.size()), dictionary(code.size());
    FinalBytesCheck check(raw.data(), code);
    ASSERT_EQ(UnpackSection(packed.data(), packed.size(), raw.data(), raw.size(), &check,
                            dictionary.data()),
              Status::ok);
    EXPECT_EQ(raw, code);
    // Without this the test would also pass if everything were reported once, at the end.
    EXPECT_GT(check.reports_, 2u) << "the section was final only at its end";
    packed.back() ^= 0x40;
    EXPECT_EQ(UnpackSection(packed.data(), packed.size(), raw.data(), raw.size(), nullptr,
                            dictionary.data()),
              Status::corrupt);
}

TEST(BranchFilter, TheInverseInPiecesIsTheInverseWhole) {
    const Bytes code = CallRichCode(10000, 4);
    Bytes whole = code;
    BranchesToAbsolute(whole.data(), whole.size());
    // Copied while still filtered, so that both inverses start from the same bytes.
    Bytes pieces = whole;
    BranchesToRelative(whole.data(), whole.size());
    std::size_t scanned = 0;
    // These are total lengths, not steps. 1 and 4 are too short for an opcode with its field, 5
    // just holds one, and 999 to 1003 adds less than one. Each call resumes where the one before
    // said it had stopped, and the last covers all the data.
    for (std::size_t available : {1, 4, 5, 6, 999, 1003, 5000, 10000})
        scanned = BranchesToRelativeFrom(pieces.data(), scanned, available);
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(whole, code);
}

} // namespace
} // namespace delta::test
