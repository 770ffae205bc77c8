// The deflate form of gzip files as zlib writes them: given back bit for
// bit, close between two releases of a text, and safe on damaged input.
#include "engine/delta/DeflateForm.h"
#include "GzipSamples.h"
#include "MemoryStreams.h"
#include "engine/delta/Delta.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using delta::test::Bytes;
using delta::test::Changelog;
using delta::test::Gzip;

// The fixed seed gives the same text for the same size on every run.
std::string RandomText(std::size_t size) {
    std::mt19937 random(11);
    std::string text(size, '\0');
    for (char& c : text) {
        c = static_cast<char>(random());
    }
    return text;
}

// Returns whatever was written even when the form is refused, so that a caller can check its size
// as well; made tells the two outcomes apart.
Bytes FileOf(const Bytes& form, std::size_t limit, bool& made) {
    Bytes file;
    made = delta::FromDeflateForm(form.data(), form.size(), limit, file);
    return file;
}

TEST(DeflateFormTest, EveryKindOfBlockComesBackBitForBit) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::string text = Changelog(400);
    // Level 0 stores the text and Z_FIXED keeps to the fixed codes, so both of those block types
    // are met along with the dynamic ones. A stored block holds at most 65535 bytes, so 70000
    // random bytes do not fit into one. The empty text still makes a file, with a header, an empty
    // block and a trailer.
    const Case cases[] = {
        {"stored blocks", Gzip(text, 0)},
        {"fixed codes", Gzip(text, 6, Z_FIXED)},
        {"fastest", Gzip(text, 1)},
        {"best, with a name and a comment", Gzip(text, 9, Z_DEFAULT_STRATEGY, true)},
        {"runs of one byte", Gzip(std::string(200000, 'a'), 9, Z_RLE)},
        {"random bytes, stored by choice", Gzip(RandomText(70000), 9)},
        {"nothing", Gzip("", 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes form, unchecked;
        ASSERT_TRUE(delta::ToDeflateForm(c.file.data(), c.file.size(), form));
        bool made = false;
        // The limit is the exact size of the file, so this also shows that a file which just fits
        // is accepted.
        EXPECT_EQ(FileOf(form, c.file.size(), made), c.file);
        EXPECT_TRUE(made);
        // What the engine makes of a product file it has checked.
        ASSERT_TRUE(delta::ToDeflateFormUnchecked(c.file.data(), c.file.size(), unchecked));
        EXPECT_EQ(unchecked, form);
        // One byte short of room is refused.
        FileOf(form, c.file.size() - 1, made);
        EXPECT_FALSE(made);
    }
}

TEST(DeflateFormTest, TwoReleasesOfATextDifferLittleInTheirForms) {
    const Bytes oldFile = Gzip(Changelog(500), 9), newFile = Gzip(Changelog(502), 9);
    Bytes oldForm, newForm;
    ASSERT_TRUE(delta::ToDeflateForm(oldFile.data(), oldFile.size(), oldForm));
    ASSERT_TRUE(delta::ToDeflateForm(newFile.data(), newFile.size(), newForm));
    // The status is tested with EXPECT because ASSERT returns without a value, which a lambda that
    // returns a size does not allow.
    auto deltaSize = [](const Bytes& from, const Bytes& to) {
        delta::test::MemorySource old(from), made(to);
        delta::MemorySink sink;
        EXPECT_EQ(delta::Encode(old, made, sink), delta::Status::ok);
        return sink.bytes.size();
    };
    const std::size_t throughFiles = deltaSize(oldFile, newFile);
    const std::size_t throughForms = deltaSize(oldForm, newForm);
    // The forms must bring the delta below a fifth: 100 bytes through the forms need more than 500
    // through the files. In the files, a small change in the text shifts and recodes the
    // compressed bits that follow it.
    EXPECT_LT(throughForms * 5, throughFiles) << throughForms << " against " << throughFiles;
}

TEST(DeflateFormTest, WhatIsNotOneWholeGzipStreamHasNoForm) {
    const Bytes file = Gzip(Changelog(50), 9);
    // Bits are only ever set. The first gzip byte, 0x1F, becomes 0x5F; byte 3 holds the flags,
    // whose top bit is reserved.
    auto changed = [&](std::size_t at, uint8_t bits) {
        Bytes bytes = file;
        bytes[at] |= bits;
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Byte 10 is the first after the fixed gzip header. Bits 1 and 2 there are the type of the
    // first block, and 0x06 sets both, which makes 3 whatever they were. The last case is stored
    // at level 0, so the file is larger than its text, which is already one byte over the limit.
    const Case cases[] = {
        {"cut in its middle",
         Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2))},
        {"not gzip", changed(0, 0x40)},
        {"a reserved flag", changed(3, 0x80)},
        {"block type 3, which does not exist", changed(10, 0x06)},
        {"too large", Gzip(RandomText(delta::kMaxDeflateFormFile + 1), 0)},
    };
    for (const Case& c : cases) {
        Bytes form;
        EXPECT_FALSE(delta::ToDeflateForm(c.bytes.data(), c.bytes.size(), form)) << c.name;
    }
}

// A form from a damaged or forged patch is refused, or gives some file within
// the limit; never more, never a read outside it.
TEST(DeflateFormTest, DamagedFormsAreRefusedOrStayWithinTheLimit) {
    const Bytes file = Gzip(Changelog(20), 9);
    Bytes form;
    ASSERT_TRUE(delta::ToDeflateForm(file.data(), file.size(), form));
    for (std::size_t at = 0; at < form.size(); ++at) {
        // Flips the lowest bit, the highest bit, then all eight.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
            Bytes damaged = form;
            damaged[at] ^= flip;
            bool made = false;
            // Whether the form was accepted is left open, since a changed byte may still describe
            // some file. Only the size is held to the limit.
            const Bytes out = FileOf(damaged, file.size(), made);
            EXPECT_LE(out.size(), file.size());
        }
        // The cut runs from nothing up to one byte short of the whole form, and here refusal is
        // required.
        const Bytes cut(form.begin(), form.begin() + static_cast<std::ptrdiff_t>(at));
        bool made = false;
        FileOf(cut, file.size(), made);
        EXPECT_FALSE(made) << "cut at " << at;
    }
}

} // namespace
