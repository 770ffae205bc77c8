// A product's tree several folders deep: every operation reaches a file far
// below the top, and none is led out of the product by a link on the way,
// however deep it sits.
#include "TreeFixture.h"
#include "engine/fs/FileSystem.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace enginetest {
namespace {

using engine::FsError;

// The tests also spell this chain out as "a/b/c/d" and as depth 4, so a change here must be made
// there too.
const std::vector<std::string> kFolders = {"a", "b", "c", "d"};

// Joins the first `depth` folders to the root, then the name if one is given: Below(root, 2, "x")
// is a/b/x under the root, and without a name the result is the folder itself. `depth` must not
// exceed kFolders.size(), as the index is not checked.
std::string Below(const std::string& root, std::size_t depth, const std::string& name = "") {
    std::string path = root;
    for (std::size_t i = 0; i < depth; ++i)
        path = engine::JoinPath(path, kFolders[i]);
    return name.empty() ? path : engine::JoinPath(path, name);
}

// EXPECT rather than ASSERT, because a fatal assertion can stand only in a function that returns
// void.
std::unique_ptr<engine::DirectoryTree> OpenTree(const ScratchDir& dir) {
    std::unique_ptr<engine::DirectoryTree> tree;
    EXPECT_EQ(engine::SystemFileSystem().openTree(dir.str(), tree), FsError::none);
    return tree;
}

TEST(DeepPathTest, EveryOperationReachesAFileFourFoldersDown) {
    ScratchDir product;
    std::unique_ptr<engine::DirectoryTree> tree = OpenTree(product);
    const std::string root = product.str();
    // Parents come first: a, then a/b, down to a/b/c/d, one new folder per call.
    for (std::size_t depth = 1; depth <= kFolders.size(); ++depth)
        ASSERT_EQ(tree->makeDirectory(Below(root, depth)), FsError::none);

    std::unique_ptr<engine::File> file;
    ASSERT_EQ(tree->create(Below(root, 4, "new.txt"), file), FsError::none);
    ASSERT_EQ(file->writeAt(0, "deep", 4), FsError::none);
    ASSERT_EQ(file->close(), FsError::none);
    EXPECT_EQ(tree->rename(Below(root, 4, "new.txt"), Below(root, 4, "kept.txt")), FsError::none);
    EXPECT_EQ(tree->syncDirectory(Below(root, 4)), FsError::none);

    engine::NodeInfo info;
    ASSERT_EQ(tree->stat(Below(root, 4, "kept.txt"), info), FsError::none);
    EXPECT_EQ(info.kind, engine::NodeKind::file);
    EXPECT_EQ(info.size, 4u);
    // A missing name is no error to stat: the call succeeds and the kind tells it.
    ASSERT_EQ(tree->stat(Below(root, 4, "none.txt"), info), FsError::none);
    EXPECT_EQ(info.kind, engine::NodeKind::missing);
    std::vector<engine::DirEntry> entries;
    ASSERT_EQ(tree->list(Below(root, 4), entries), FsError::none);
    // A single entry shows that the rename left no new.txt behind and that list gives no "." or
    // "..".
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "kept.txt");
#if !defined(_WIN32)
    // A patch's paths may use either separator.
    ASSERT_EQ(tree->openRead(root + "/a\\b\\c\\d\\kept.txt", file), FsError::none);
    char read[4] = {};
    std::size_t got = 0;
    ASSERT_EQ(file->readAt(0, read, sizeof read, got), FsError::none);
    // The buffer has no terminating zero, so the string takes its length from `got`.
    EXPECT_EQ(std::string(read, got), "deep");
    file.reset();
#endif
    EXPECT_EQ(tree->remove(Below(root, 4, "kept.txt")), FsError::none);
    // Asked of the standard library, so that the tree's own answer is not the only proof.
    EXPECT_FALSE(fs::exists(product.path() / "a/b/c/d/kept.txt"));
}

#if !defined(_WIN32)
// Each round swaps one folder for a link to its twin outside. With linked = 2, a stays a real
// folder and a/b leads out. The twin holds the same folders and file.txt, so an operation that
// followed the link would find its target there, not fail for want of it.
TEST(DeepPathTest, ALinkAtAnyDepthLeadsNowhere) {
    for (std::size_t linked = 1; linked <= kFolders.size(); ++linked) {
        SCOPED_TRACE("a link for folder " + std::to_string(linked));
        ScratchDir product, outside;
        fs::create_directories(product.path() / "a/b/c/d");
        fs::create_directories(outside.path() / "a/b/c/d");
        WriteFile(outside.path() / "a/b/c/d/file.txt", "outside");
        const fs::path link = Below(product.str(), linked);
        // The real folder, with all below it, must go first, since the link takes its name.
        fs::remove_all(link);
        fs::create_directory_symlink(Below(outside.str(), linked), link);
        const Snapshot before = TakeSnapshot(outside.path());

        std::unique_ptr<engine::DirectoryTree> tree = OpenTree(product);
        const std::string root = product.str();
        const std::string target = Below(root, 4, "file.txt");
        std::unique_ptr<engine::File> file;
        engine::NodeInfo info;
        std::vector<engine::DirEntry> entries;
        EXPECT_EQ(tree->openRead(target, file), FsError::link);
        EXPECT_EQ(tree->create(Below(root, 4, "made.txt"), file), FsError::link);
        EXPECT_EQ(tree->stat(target, info), FsError::link);
        EXPECT_EQ(tree->rename(target, Below(root, 4, "moved.txt")), FsError::link);
        EXPECT_EQ(tree->remove(target), FsError::link);
        EXPECT_EQ(tree->makeDirectory(Below(root, 4, "e")), FsError::link);
        // At linked = 4 the path given here and to list is itself the link, so the last part of a
        // path must be refused as well as those on the way.
        EXPECT_EQ(tree->syncDirectory(Below(root, 4)), FsError::link);
        EXPECT_EQ(tree->list(Below(root, 4), entries), FsError::link);
        // An error code alone would not show that nothing was created, renamed or removed outside
        // before it was returned.
        EXPECT_EQ(TakeSnapshot(outside.path()), before);
    }
}
#endif

} // namespace
} // namespace enginetest
