// Applying a patch to a large file of many digest segments, whose old
// version is checked, like any other, before anything of the product changes.
#include "EngineTestSupport.h"
#include "engine/DeferredDigests.h"

#include <algorithm>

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
        // Its digest is computed while it is decoded: the file may have started.
        for (const RecordingListener::File& file : events.files)
            EXPECT_EQ(file.path, "data/big.bin");
        EXPECT_NE(outcome.message.find("data/big.bin"), std::string::npos) << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), before);
    }
}

// Two releases of the large file, the second rebuilt from the first with a
// few bytes changed and a longer tail: one reaches the other through a
// bridge, and each is checked by its digest before anything is written.
class BridgedLargeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string old = RandomBytes(kLargeSize, 41);
        std::string rebuilt = old;
        for (std::size_t at = 8192; at < rebuilt.size(); at += 1u << 20)
            rebuilt[at] = static_cast<char>(rebuilt[at] ^ 0x33);
        rebuilt += "rebuilt";
        std::string updated = old;
        updated[kLargeSize / 3] = static_cast<char>(updated[kLargeSize / 3] ^ 0x5A);
        updated += "and a tail the old versions lack";
        WriteFile(root / "1.0/big.bin", old);
        WriteFile(root / "1.0.1/big.bin", rebuilt);
        WriteFile(root / "1.1/big.bin", updated);
        engine::BuildListener quiet;
        engine::BuildSummary summary;
        ASSERT_TRUE(engine::BuildPatch(
                        engine::SystemFileSystem(),
                        {{"1.0", (root / "1.0").string()}, {"1.0.1", (root / "1.0.1").string()}},
                        (root / "1.1").string(), patch.string(), quiet, summary)
                        .ok());
        engine::Patch parsed;
        ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), parsed).ok());
        const engine::PatchEntry& big = parsed.entries.front();
        ASSERT_EQ(big.sourceCount(), 2u);
        bridged = big.bridge ? "1.0" : "1.0.1";
        ASSERT_TRUE(big.source(bridged == "1.0" ? 0 : 1).bridge);
    }

    void install(const std::string& release) {
        fs::remove_all(product);
        CopyTree(root / release, product);
    }

    ScratchDir scratch;
    fs::path root = scratch.path();
    fs::path product = root / "product";
    fs::path patch = root / "both.rtp";
    std::string bridged;
};

TEST_F(BridgedLargeFileTest, EachReleaseIsPatchedAndABridgedOneOfOtherContentIsRefused) {
    for (const std::string release : {"1.0", "1.0.1"}) {
        SCOPED_TRACE(release);
        install(release);
        engine::Outcome outcome = Apply(product, patch);
        ASSERT_TRUE(outcome.ok()) << outcome.message;
        EXPECT_EQ(ReadFile(product / "big.bin"), ReadFile(root / "1.1/big.bin"));
    }
    install(bridged);
    std::string bytes = ReadFile(product / "big.bin");
    bytes[kLargeSize / 2] = static_cast<char>(bytes[kLargeSize / 2] ^ 1);
    WriteFile(product / "big.bin", bytes);
    const Snapshot before = TakeSnapshot(product);
    RecordingListener events;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    EXPECT_EQ(outcome.result, PATCH_RESULT_WRONG_VERSION) << outcome.message;
    EXPECT_TRUE(events.files.empty());
    EXPECT_EQ(TakeSnapshot(product), before);
}

#if defined(__linux__)
// A file whose digest is left for later stays open until it is done: a
// product of many large files must not hold them all open at once (the
// system's limit on open files is often 1,024).
TEST(ManyLargeFilesTest, AreNotAllHeldOpenWhileTheirDigestsWait) {
    ScratchDir scratch;
    const fs::path oldRoot = scratch.path() / "old", newRoot = scratch.path() / "new",
                   product = scratch.path() / "product", patch = scratch.path() / "p.rtp";
    const std::size_t files = 4 * engine::kMaxDeferredDigests;
    for (std::size_t i = 0; i < files; ++i) {
        const std::string name = "file" + std::to_string(i) + ".bin";
        const std::string old = RandomBytes(static_cast<std::size_t>(engine::kDeferredDigestFrom),
                                            static_cast<uint32_t>(60 + i));
        WriteFile(oldRoot / name, old);
        WriteFile(newRoot / name, old + "and a tail");
    }
    ASSERT_TRUE(Build(oldRoot, newRoot, patch).ok());
    CopyTree(oldRoot, product);
    // The product's old versions open at each file's start.
    struct OpenFiles : RecordingListener {
        explicit OpenFiles(fs::path product_) : product(std::move(product_)) {}
        fs::path product;
        std::size_t most = 0;
        void fileStarted(const std::string& path) override {
            RecordingListener::fileStarted(path);
            std::size_t open = 0;
            for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
                std::error_code error;
                const fs::path target = fs::read_symlink(fd.path(), error);
                if (!error && target.parent_path() == product && target.extension() == ".bin")
                    ++open;
            }
            most = std::max(most, open);
        }
    } events(fs::canonical(product));
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), TakeSnapshot(newRoot));
    // The deferred ones, and the one being decoded.
    EXPECT_LE(events.most, engine::kMaxDeferredDigests + 1);
}
#endif

} // namespace
} // namespace enginetest
