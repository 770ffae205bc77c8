// Applying a patch to a large file of many digest segments, whose old
// version is checked, like any other, before anything is written.
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

// More segments than the digest's pool has threads.
constexpr std::size_t kLargeSize = 9u << 20;

void MakeLargeFileTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    std::string old = RandomBytes(kLargeSize, 41);
    std::string changed = old;
    for (std::size_t at = 4096; at < changed.size(); at += 1u << 20)
        changed[at] = static_cast<char>(changed[at] ^ 0x5A);
    changed += "and a tail the old version lacks";
    WriteFile(oldRoot / "data/big.bin", old);
    WriteFile(newRoot / "data/big.bin", changed);
    WriteFile(oldRoot / "small.txt", "one\n");
    WriteFile(newRoot / "small.txt", "two\n");
}

class LargeFileApplyTest : public PatchedProduct {
protected:
    void SetUp() override { makeTrees(MakeLargeFileTrees); }
};

TEST_F(LargeFileApplyTest, RightOldVersionIsPatched) {
    RecordingListener events;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
    EXPECT_EQ(events.files.size(), 2u);
}

// Of the old size but not the old content, in its first, a middle or its last
// segment: refused before the first file is started, nothing written.
TEST_F(LargeFileApplyTest, OtherContentOfTheOldSizeIsRefusedAndLeavesTheProductAsItWas) {
    for (std::size_t at : {std::size_t{0}, kLargeSize / 2, kLargeSize - 1}) {
        SCOPED_TRACE(at);
        resetProduct();
        std::string bytes = ReadFile(product / "data/big.bin");
        bytes[at] = static_cast<char>(bytes[at] ^ 1);
        WriteFile(product / "data/big.bin", bytes);
        Snapshot before = TakeSnapshot(product);
        RecordingListener events;
        engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
        EXPECT_EQ(outcome.result, PATCH_RESULT_WRONG_VERSION) << outcome.message;
        EXPECT_TRUE(events.files.empty());
        EXPECT_NE(outcome.message.find("data/big.bin"), std::string::npos) << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), before);
    }
}

} // namespace
} // namespace enginetest
