// Patch files that must be refused before anything is touched: unsafe paths,
// inconsistent entries, every truncation and every flipped byte.
#include "EngineTestSupport.h"
#include "engine/ByteOrder.h"
#include "engine/FileDigest.h"
#include "engine/PatchFormat.h"
#include "engine/PatchPath.h"

namespace enginetest {
namespace {

// A patch file of directory entries only, with a correct digest.
std::string DirectoryPatch(const std::vector<engine::PatchEntry>& entries) {
    // There are no streams, because directories carry no content. EncodePatch seals whatever
    // entries it is given, so a refusal of the result comes from the checks on the entries and not
    // from the digest.
    engine::Patch patch;
    patch.entries = entries;
    std::vector<uint8_t> bytes = engine::EncodePatch(patch, {});
    return {bytes.begin(), bytes.end()};
}

// Leaves every other field at its default. Tests that need another kind or a flag start from this
// entry and change it.
engine::PatchEntry AddDirectory(const std::string& path) {
    engine::PatchEntry entry;
    entry.kind = engine::ChangeKind::directoryAdded;
    entry.path = path;
    return entry;
}

TEST(PatchPathTest, RefusesWhatCouldLeaveTheDirectoryOrTripWindows) {
    // Grouped by reason: paths that are absolute or climb out, separators and streams, device
    // names with and without an extension, bytes that are not strict UTF-8, and characters or
    // endings Windows does not accept in a name. The last one is a single byte over the length
    // limit.
    const std::string unsafe[] = {
        "",
        "/etc/passwd",
        "//server/share/x",
        "C:/Windows/x",
        "C:x",
        "a/../../x",
        "..",
        ".",
        "a/./b",
        "a\\b",
        "a/b\\c",
        "..\\x",
        "file.txt:stream",
        "a//b",
        "a/",
        "CON",
        "con",
        "nul.txt",
        "Com1.log",
        "LPT9",
        "aux.tar.gz",
        "x/PRN/y",
        "CON .txt",
        "COM\xB9",
        "COM\xC2\xB9",      // COM¹ in UTF-8
        "lpt\xC2\xB3.txt",  // LPT³
        "caf\xE9",          // Latin-1, not UTF-8
        "a\xC0\xAF..",      // an overlong '/'
        "\xE0\x80\xAF",     // another
        "\xED\xA0\x80x",    // a surrogate
        "\xF4\x90\x80\x80", // past U+10FFFF
        "\xE6\x9D",         // cut short
        "\xFF",
        "trailing.",
        "trailing ",
        "dir./x",
        "a\tb",
        "what?",
        "a*b",
        "pipe|d",
        "q\"uote",
        "<x>",
        std::string(engine::kMaxPathLength + 1, 'a'),
    };
    for (const std::string& path : unsafe) {
        std::string problem;
        EXPECT_FALSE(engine::CheckPatchPath(path, problem)) << path;
    }
    // Near misses of the refused names: a device name counts only when the whole part before the
    // dot matches, so "com10", "lpt" and "console.dll" pass. Well-formed UTF-8 of two, three and
    // four bytes passes too.
    const char* safe[] = {"readme.txt",
                          "Route Planner/region one.bin",
                          "CONFIG.SYS",
                          "com10",
                          "lpt",
                          "console.dll",
                          "a.b.c",
                          ".hidden",
                          "caf\xc3\xa9/men\xc3\xbc.txt",
                          "\xE6\x9D\xB1\xE4\xBA\xAC/\xF0\x9D\x84\x9E.ogg",
                          "x/nul_device.txt"};
    for (const char* path : safe) {
        std::string problem;
        EXPECT_TRUE(engine::CheckPatchPath(path, problem)) << path << ": " << problem;
    }
}

TEST(PatchPathTest, FoldsCaseAsWindowsComparesNames) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // Folding goes character by character towards upper case. That is why both small sigmas equal
    // the capital one, while a letter whose upper case would need two characters stays as it is.
    // Bytes that are not UTF-8 must survive, or two different names could fold to the same one.
    const Case cases[] = {
        {"README.txt", "readme.TXT", true},
        {"\xC3\x84pfel", "\xC3\xA4pfel", true},                         // Äpfel, äpfel
        {"\xCE\xA3\xCE\x8A\xCE\xA3", "\xCF\x83\xCE\xAF\xCF\x82", true}, // ΣΊΣ, σίς
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         "\xD0\xBC\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", true}, // Москва, мОСКВА
        {"\xC7\x85", "\xC7\x86", true},                             // titlecase ǅ, ǆ
        {"\xC3\x9F", "SS", false},                       // ß has no one-character upper case
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", false}, // outside the BMP: kept apart
        {"\xE6\x9D\xB1", "\xE6\x9D\xB1", true},          // 東: no case
        {"a\xFF", "A\xFF", true},                        // bytes not UTF-8 are kept
        {"a\xFF", "a\xFE", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(engine::FoldCase(c.a) == engine::FoldCase(c.b), c.equal) << c.a << " " << c.b;
}

TEST(PatchPathTest, EscapesWhatATerminalCannotShow) {
    // Valid UTF-8 passes through unchanged, whatever the script.
    EXPECT_EQ(engine::EscapeName("Z\xC3\xBCrich/\xE6\x9D\xB1.dat"),
              "Z\xC3\xBCrich/\xE6\x9D\xB1.dat");
    // Each byte of an invalid sequence is escaped by itself, so the surrogate gives three escapes.
    // The backslash is escaped as well; otherwise a name containing the text \x09 would look the
    // same as one containing a tab.
    EXPECT_EQ(engine::EscapeName("caf\xE9 \xED\xA0\x80\tx\\y"),
              "caf\\xE9 \\xED\\xA0\\x80\\x09x\\x5Cy");
}

TEST(FieldReaderTest, VarintsHaveOneEncodingAndFitSixtyFourBits) {
    struct Case {
        std::vector<uint8_t> bytes;
        bool read;
        uint64_t value;
    };
    // Each byte holds seven bits, lowest first, and its top bit says that another follows: 0x80
    // 0x01 is 0 + (1 << 7) = 128. Nine bytes supply 63 bits, so a tenth may add only one more:
    // 0x01 completes UINT64_MAX and 0x02 is refused.
    const Case cases[] = {
        {{0x00}, true, 0},
        {{0x7f}, true, 127},
        {{0x80, 0x01}, true, 128},
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, true, UINT64_MAX},
        {{0x80, 0x00}, false, 0}, // longer than needed
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, false, 0}, // past 64 bits
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0},
        {{0x80}, false, 0}, // cut short
        {{}, false, 0},
    };
    for (const Case& c : cases) {
        engine::FieldReader fields(c.bytes.data(), c.bytes.size());
        uint64_t value = 0;
        EXPECT_EQ(fields.varint(value), c.read) << ::testing::PrintToString(c.bytes);
        if (c.read) {
            EXPECT_EQ(value, c.value);
            // A successful read must use up exactly the bytes of the number, or the next field
            // would start in the wrong place.
            EXPECT_EQ(fields.remaining(), 0u);
        }
    }
    std::vector<uint8_t> written;
    for (uint64_t value : {uint64_t{0}, uint64_t{300}, UINT64_MAX})
        engine::StoreVarint(written, value);
    engine::FieldReader fields(written.data(), written.size());
    // The first variable starts at 1 because the value expected in it is 0; a read that stored
    // nothing would otherwise go unnoticed.
    uint64_t a = 1, b = 0, c = 0;
    EXPECT_TRUE(fields.varint(a) && fields.varint(b) && fields.varint(c));
    EXPECT_EQ(std::vector<uint64_t>({a, b, c}), std::vector<uint64_t>({0, 300, UINT64_MAX}));
}

class FormatTest : public PatchedProduct {
protected:
    // The format tests need a real product on disk even when they replace the patch, since a
    // refusal is proved by the product staying as it was.
    void SetUp() override { makeTrees(MakeSmallTrees); }

    // Applies `bytes` as the patch: it must be refused with nothing touched.
    void expectRefused(const std::string& bytes, const std::string& what) {
        // Overwrites the patch file and does not reset the product between calls. That works
        // because each refusal must leave the old snapshot intact for the next.
        SCOPED_TRACE(what);
        WriteFile(patch, bytes);
        RecordingListener events;
        engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
        EXPECT_EQ(outcome.result, PATCH_RESULT_INVALID_PATCH) << outcome.message;
        // The validity report has to be the only event of its kind: a file count or a started file
        // would mean the run had gone on past the check.
        EXPECT_EQ(events.order, std::vector<std::string>{"checked"});
        EXPECT_FALSE(events.checkedValid);
        EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
    }
};

// Every byte of the header and the entry table, where parsing happens, and a
// sample of the streams, which only the digest guards.
TEST_F(FormatTest, TruncationsAndFlippedBytesAreRefused) {
    // Kept in memory, since expectRefused overwrites the file and each damaged variant has to
    // start from the intact bytes.
    const std::string good = ReadFile(patch);
    // The table is the last part of the file, so its start is the file size less the length stored
    // at offset 12.
    const std::size_t tableStart =
        good.size() - static_cast<std::size_t>(
                          engine::LoadLE(reinterpret_cast<const uint8_t*>(good.data()) + 12, 4));
    // Makes sure there are stream bytes between header and table, or the sampling below would have
    // nothing to sample.
    ASSERT_LT(engine::kHeaderSize, tableStart);
    // Among the streams only multiples of 53 are tried, since each position costs a complete apply
    // run and two snapshots' worth of comparing would add up. The header's end itself is included,
    // which covers a file cut right behind its header.
    auto examined = [&](std::size_t at) {
        return at <= engine::kHeaderSize || at >= tableStart || at % 53 == 0;
    };
    for (std::size_t length = 0; length < good.size(); ++length) {
        if (examined(length) || length + 1 == good.size())
            expectRefused(good.substr(0, length), "truncated to " + std::to_string(length));
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
        if (!examined(at) && at + 1 != good.size())
            continue;
        std::string bad = good;
        // Flipping the lowest bit changes the byte whatever its value was, so no variant equals
        // the good file.
        bad[at] = static_cast<char>(bad[at] ^ 0x01);
        expectRefused(bad, "bit flipped at " + std::to_string(at));
    }
    // Bytes after the table count as damage too, even though everything before them is intact.
    expectRefused(good + "x", "one byte appended");
}

TEST_F(FormatTest, UnsafeAndInconsistentEntriesAreRefusedDespiteAGoodDigest) {
    struct Case {
        const char* what;
        std::vector<engine::PatchEntry> entries;
    };
    // Differs from an added directory in its kind alone, so the two can be paired to contradict
    // each other.
    auto removeDirectory = [](const std::string& path) {
        engine::PatchEntry entry = AddDirectory(path);
        entry.kind = engine::ChangeKind::directoryRemoved;
        return entry;
    };
    // Marks a removal as absent, a combination that must be refused although its path is sound.
    engine::PatchEntry removedAbsent = AddDirectory("f");
    removedAbsent.kind = engine::ChangeKind::removed;
    removedAbsent.absent = true;
    // The executable flag has no place on a directory; path and kind are valid, so the flag alone
    // must cause the refusal.
    engine::PatchEntry executableDirectory = AddDirectory("d");
    executableDirectory.flags = engine::kEntryExecutable;
    // In the paired cases each entry is acceptable alone and only the combination is wrong. Some
    // pairs differ in letter case, as "d" and "D/x" do, so comparing the raw bytes of paths would
    // miss the conflict.
    const Case cases[] = {
        {"parent directory", {AddDirectory("../escaped")}},
        {"absolute path", {AddDirectory("/tmp/escaped")}},
        {"drive letter", {AddDirectory("C:/escaped")}},
        {"UNC path", {AddDirectory("//server/share")}},
        {"device name", {AddDirectory("aux")}},
        {"stream name", {AddDirectory("d:stream")}},
        {"backslash", {AddDirectory("a\\..\\..\\b")}},
        {"trailing dot", {AddDirectory("d.")}},
        {"engine's own name", {AddDirectory("x.~ztrold")}},
        {"journal's name", {AddDirectory("~ZTRPATCH.JOURNAL")}},
        {"run lock's name", {AddDirectory("~ztrpatch.lock")}},
        {"same path twice, letter case aside", {AddDirectory("Data"), AddDirectory("data")}},
        {"same path twice, Unicode case aside",
         {AddDirectory("\xC3\x84pfel"), AddDirectory("\xC3\xA4pfel")}},
        {"path that is not UTF-8", {AddDirectory("caf\xE9")}},
        {"new directory under a removed one", {removeDirectory("d"), AddDirectory("d/x")}},
        {"removed directory under a new one", {AddDirectory("d"), removeDirectory("D/x")}},
        {"removed directory under a new one, Unicode case aside",
         {AddDirectory("\xC3\x84"), removeDirectory("\xC3\xA4/x")}},
        {"source that does not fit the kind", {removedAbsent}},
        {"flag that does not fit the kind", {executableDirectory}},
    };
    for (const Case& c : cases)
        expectRefused(DirectoryPatch(c.entries), c.what);

    // The same construction with sound entries is applied.
    WriteFile(patch, DirectoryPatch({AddDirectory("New Folder"), AddDirectory("New Folder/sub")}));
    // The counterpart to the refusals: it shows that a patch of directories alone is acceptable,
    // so the cases above fail for their entries. The parent is listed before the folder inside it.
    ASSERT_TRUE(Apply(product, patch).ok());
    EXPECT_TRUE(fs::is_directory(product / "New Folder/sub"));
}

} // namespace
} // namespace enginetest
