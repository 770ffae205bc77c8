// patchtool's info --json for a patch of every kind of entry: which fields
// each kind has, the executable flag and the references by path.
#include "tool/Reports.h"

#include <gtest/gtest.h>

namespace {

// Sets only what every kind shares; sizes, digests, stream length and references keep their
// defaults until the test fills in those its kind needs.
engine::PatchEntry Entry(engine::ChangeKind kind, uint8_t flags, const char* path) {
    engine::PatchEntry entry;
    entry.kind = kind;
    entry.flags = flags;
    entry.path = path;
    return entry;
}

// One repeated byte makes a digest whose hex form is one repeated pair. Each digest in the test
// gets its own byte, so an old digest printed in place of a new one, or one from another entry,
// changes the text.
engine::Digest Filled(uint8_t byte) {
    engine::Digest digest;
    digest.fill(byte);
    return digest;
}

// Compares the whole report as text, so the order of the fields, the indentation and the final
// newline are fixed along with the values. A change to any of them in the report has to be made
// here too.
TEST(PatchInfoJsonTest, GivesEachKindItsFieldsAndReferencesByPath) {
    engine::Patch patch;
    patch.fileSize = 4096;
    patch.digest = Filled(0xAB);
    // An added file has no old version, so the report must leave out oldSize and oldDigest. It
    // refers to no other entry either, and the references field is then expected to be absent
    // rather than an empty list.
    engine::PatchEntry program =
        Entry(engine::ChangeKind::added, engine::kEntryExecutable, "bin/tool");
    program.newSize = 10;
    program.newDigest = Filled(0x01);
    program.streamLength = 7;
    // The quotes in the path check that paths are escaped on their way into the report. With no
    // flag set, a changed file still shows "executable": false, whereas the removed entries have
    // no such field.
    engine::PatchEntry data = Entry(engine::ChangeKind::changed, 0, "data \"q\".bin");
    data.oldSize = 20;
    data.oldDigest = Filled(0x02);
    data.newSize = 21;
    data.newDigest = Filled(0x03);
    data.streamLength = 9;
    // An index into patch.entries, not a path: 0 is the program, which the report must show as
    // "bin/tool". Placing another entry before the program below would change what this refers to.
    data.references = {0};
    // A removed file is described by its old side alone: no new size or digest, no executable flag
    // and no stream length.
    engine::PatchEntry gone = Entry(engine::ChangeKind::removed, 0, "old.txt");
    gone.oldSize = 3;
    gone.oldDigest = Filled(0x04);
    // The entries are copied into the list here, so each must be complete by now. The removed
    // directory is expected to show just its kind and path, without even the releases that the
    // three file entries have.
    patch.entries = {program, data, gone, Entry(engine::ChangeKind::directoryRemoved, 0, "empty")};

    // Builds the expected digest text from one pair: 32 bytes give 64 digits, in lower case and
    // with leading zeros kept, so 0xAB appears as "ab" and 0x01 as "01".
    auto hex = [](const char* pair) {
        std::string text;
        for (int i = 0; i < 32; ++i)
            text += pair;
        return text;
    };
    // The version comes from the engine's constant, so raising it does not break this comparison.
    // The test names no baseline, yet "old" is expected as the only one and as the release of each
    // file entry.
    EXPECT_EQ(tool::PatchInfoJson("p.rtp", patch), "{\n"
                                                   "  \"file\": \"p.rtp\",\n"
                                                   "  \"formatVersion\": " +
                                                       std::to_string(engine::kFormatVersion) +
                                                       ",\n"
                                                       "  \"size\": 4096,\n"
                                                       "  \"digest\": \"" +
                                                       hex("ab") +
                                                       "\",\n"
                                                       "  \"baselines\": [\n"
                                                       "    \"old\"\n"
                                                       "  ],\n"
                                                       "  \"entries\": [\n"
                                                       "    {\n"
                                                       "      \"kind\": \"added\",\n"
                                                       "      \"path\": \"bin/tool\",\n"
                                                       "      \"newSize\": 10,\n"
                                                       "      \"newDigest\": \"" +
                                                       hex("01") +
                                                       "\",\n"
                                                       "      \"executable\": true,\n"
                                                       "      \"streamLength\": 7,\n"
                                                       "      \"releases\": [\n"
                                                       "        \"old\"\n"
                                                       "      ]\n"
                                                       "    },\n"
                                                       "    {\n"
                                                       "      \"kind\": \"changed\",\n"
                                                       "      \"path\": \"data \\\"q\\\".bin\",\n"
                                                       "      \"oldSize\": 20,\n"
                                                       "      \"oldDigest\": \"" +
                                                       hex("02") +
                                                       "\",\n"
                                                       "      \"newSize\": 21,\n"
                                                       "      \"newDigest\": \"" +
                                                       hex("03") +
                                                       "\",\n"
                                                       "      \"executable\": false,\n"
                                                       "      \"streamLength\": 9,\n"
                                                       "      \"references\": [\n"
                                                       "        \"bin/tool\"\n"
                                                       "      ],\n"
                                                       "      \"releases\": [\n"
                                                       "        \"old\"\n"
                                                       "      ]\n"
                                                       "    },\n"
                                                       "    {\n"
                                                       "      \"kind\": \"removed\",\n"
                                                       "      \"path\": \"old.txt\",\n"
                                                       "      \"oldSize\": 3,\n"
                                                       "      \"oldDigest\": \"" +
                                                       hex("04") +
                                                       "\",\n"
                                                       "      \"releases\": [\n"
                                                       "        \"old\"\n"
                                                       "      ]\n"
                                                       "    },\n"
                                                       "    {\n"
                                                       "      \"kind\": \"directory removed\",\n"
                                                       "      \"path\": \"empty\"\n"
                                                       "    }\n"
                                                       "  ]\n"
                                                       "}\n");
}

} // namespace
