// The names of the engine's work files beside the product's files.
#include "engine/WorkFiles.h"

#include <gtest/gtest.h>

namespace {

// Counts units from the UTF-8 bytes alone: a continuation byte (10xxxxxx) adds 0, a first byte
// adds 1, and a first byte from 0xF0 up adds 2, as a four-byte sequence becomes a surrogate pair.
// So 63 times U+1D11E, 252 bytes, gives 126. The text must be valid UTF-8.
std::size_t Utf16Units(const std::string& utf8) {
    std::size_t units = 0;
    for (unsigned char byte : utf8)
        units += (byte & 0xC0) != 0x80 ? (byte >= 0xF0 ? 2 : 1) : 0;
    return units;
}

TEST(WorkFilesTest, NamesFitWhereTheFileDoesWithTheirSuffixKept) {
    EXPECT_EQ(engine::WorkFilePath("/p/maps/world.dat", engine::kNewSuffix),
              "/p/maps/world.dat.~ztrnew");
    const std::string umlauts = [] {
        std::string text;
        for (int i = 0; i < 127; ++i)
            text += "\xC3\xBC"; // ü: 254 bytes, 127 units
        return text;
    }();
    const std::string outsideBmp = [] {
        std::string text;
        for (int i = 0; i < 63; ++i)
            text += "\xF0\x9D\x84\x9E"; // 𝄞: 252 bytes, 126 units
        return text;
    }();
    // With the 8 characters of ".~ztrnew", 248 n's come to 256, one over the limit. The umlauts
    // need only 135 units with it but 262 bytes, so there the byte limit forces the cut.
    for (const std::string& name :
         {std::string(255, 'n'), std::string(248, 'n'), umlauts, outsideBmp}) {
        for (const char* suffix : {engine::kNewSuffix, engine::kBackupSuffix}) {
            const std::string directory = "C:\\p\\maps\\";
            std::string work = engine::WorkFilePath(directory + name, suffix);
            // Must stop the test on failure, as substr below relies on the directory still being
            // in front.
            ASSERT_EQ(work.rfind(directory, 0), 0u) << work;
            std::string workName = work.substr(directory.size());
            EXPECT_LE(workName.size(), 255u) << workName;
            EXPECT_LE(Utf16Units(workName), 255u) << workName;
            EXPECT_TRUE(engine::EndsWith(workName, suffix)) << workName;
            EXPECT_TRUE(engine::IsWorkFilePath("maps/" + workName));
            // Cut between characters, never inside one.
            EXPECT_TRUE(engine::IsValidUtf8(workName)) << workName;
        }
    }
    // Long names that start alike still have work files of their own.
    EXPECT_NE(engine::WorkFilePath(std::string(255, 'n'), engine::kNewSuffix),
              engine::WorkFilePath(std::string(254, 'n') + "m", engine::kNewSuffix));
}

} // namespace
