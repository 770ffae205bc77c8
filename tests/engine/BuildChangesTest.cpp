// Changes a build must carry although they are easy to get wrong: renames in
// letter case only, a file that becomes a folder, and files that change
// while the build reads them.
#include "EngineTestSupport.h"
#include "engine/fs/testing/FaultyFileSystem.h"

namespace enginetest {
namespace {

class BuildChangesTest : public PatchedProduct {};

TEST_F(BuildChangesTest, RenamesInLetterCaseOnlyGiveAPatchThatApplies) {
    makeTrees([](const fs::path& before, const fs::path& after) {
        WriteFile(before / "readme.txt", "read me\n");
        WriteFile(after / "README.TXT", "read me, version 2\n");
        WriteFile(before / "same case.txt", "unchanged");
        WriteFile(after / "Same Case.txt", "unchanged");
        // The file "data" becomes the folder "DATA".
        WriteFile(before / "data", RandomBytes(4000, 1));
        WriteFile(after / "DATA/table.bin", RandomBytes(4000, 1));
    });
    RecordingListener first;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, first);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
    // Done is done, on a file system that folds case as on one that does not.
    outcome = Apply(product, patch);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

// Undone anywhere, on a file system that folds case (Windows) as on one that
// does not: the next run puts the product back, or finishes it.
TEST_F(BuildChangesTest, ARenameInLetterCaseFailingAtAnyOperationIsUndone) {
    makeTrees([](const fs::path& before, const fs::path& after) {
        WriteFile(before / "readme.txt", "read me\n");
        WriteFile(after / "README.TXT", "read me, version 2\n");
        WriteFile(before / "data", RandomBytes(4000, 1));
        WriteFile(after / "DATA/table.bin", RandomBytes(4000, 2));
    });
    engine::FaultyFileSystem counting(engine::SystemFileSystem());
    RecordingListener quiet;
    ASSERT_TRUE(Apply(counting, product, patch, quiet).ok());
    for (uint64_t n = 1; n <= counting.operations(); ++n) {
        SCOPED_TRACE("failure at operation " + std::to_string(n));
        resetProduct();
        engine::FaultyFileSystem faulty(engine::SystemFileSystem());
        faulty.failAt(n, engine::FsError::io);
        engine::Outcome outcome = Apply(faulty, product, patch, quiet);
        if (outcome.result == PATCH_RESULT_NOT_RECOVERED) {
            outcome = Apply(product, patch);
            ASSERT_TRUE(outcome.ok()) << outcome.message;
        }
        if (outcome.ok()) {
            EXPECT_EQ(TakeSnapshot(product), newSnapshot);
        } else {
            EXPECT_TRUE(outcome.result == PATCH_RESULT_IO_ERROR ||
                        outcome.result == PATCH_RESULT_INVALID_PATCH)
                << outcome.message;
            EXPECT_EQ(TakeSnapshot(product), oldSnapshot) << outcome.message;
        }
    }
}

TEST_F(BuildChangesTest, AFileThatChangesWhileItIsReadFailsTheBuild) {
    makeTrees(MakeSmallTrees);
    struct Case {
        const char* what;
        fs::path file;
    };
    for (const Case& c :
         {Case{"new version", newRoot / "app.exe"}, Case{"old version", oldRoot / "app.exe"}}) {
        SCOPED_TRACE(c.what);
        const std::string original = ReadFile(c.file);
        // Its first reading gives the digest; a later one, the stream, must
        // find it changed.
        engine::FaultyFileSystem system(engine::SystemFileSystem());
        int opened = 0;
        system.observe([&](const engine::FsOperation& op) {
            if (op.name == "openRead" && fs::path(op.path) == c.file && ++opened == 2) {
                std::string edited = original;
                edited[10] = static_cast<char>(edited[10] ^ 0x55);
                WriteFile(c.file, edited);
            }
        });
        expectBuildFailsAsChanged(system, "app.exe");
        EXPECT_GE(opened, 2);
        WriteFile(c.file, original);
    }
}

TEST_F(BuildChangesTest, AFolderRenamedInLetterCaseIsRefusedRatherThanBuiltUnusable) {
    ScratchDir trees;
    WriteFile(trees.path() / "old/Docs/a.txt", "a");
    WriteFile(trees.path() / "new/docs/a.txt", "a");
    engine::Outcome outcome = Build(trees.path() / "old", trees.path() / "new", patch);
    EXPECT_FALSE(outcome.ok());
    EXPECT_NE(outcome.message.find("Docs"), std::string::npos) << outcome.message;
    EXPECT_FALSE(fs::exists(patch));
}

} // namespace
} // namespace enginetest
