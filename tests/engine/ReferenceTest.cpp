// Files made from other files the patch writes: near-copies of one program
// are stored once, every reference is checked by the reader, and by digest
// where it is read by name, before it is used, and a product that already
// holds a referenced file is still patched.
#include "EngineTestSupport.h"
#include "engine/DeltaBase.h"
#include "engine/Engine.h"
#include "engine/FileDigest.h"
#include "engine/fs/testing/FaultyFileSystem.h"

namespace enginetest {
namespace {

class ReferenceTest : public PatchedProduct {
protected:
    void SetUp() override { makeTrees(MakeCopiesTrees); }

    engine::Patch load() {
        engine::Patch parsed;
        EXPECT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), parsed).ok());
        return parsed;
    }

    // The result points into `parsed`, so callers keep the patch in a local that outlives it. A
    // missing path fails the test but does not stop it: the first entry is returned, which needs a
    // table with at least one entry.
    const engine::PatchEntry& entry(const engine::Patch& parsed, const std::string& path) {
        for (const engine::PatchEntry& e : parsed.entries)
            if (e.path == path)
                return e;
        ADD_FAILURE() << "no entry " << path;
        return parsed.entries.front();
    }

    // The patch with its entry table rewritten by `change` and its digest
    // made right again.
    void rewrite(const std::function<void(engine::Patch&)>& change) {
        // Parses the patch on disk, so that must be a valid one when this is called. The original
        // bytes are read before WriteFile replaces them.
        engine::Patch parsed = load();
        const std::string original = ReadFile(patch);
        change(parsed);
        WriteFile(patch, WithTable(original, parsed));
    }
};

TEST_F(ReferenceTest, CopiesAreMadeFromTheFileWrittenBeforeThem) {
    const engine::Patch parsed = load();
    const engine::PatchEntry& first = entry(parsed, "bin/app-net.exe");
    const engine::PatchEntry& copy = entry(parsed, "bin/app-safe.exe");
    const engine::PatchEntry& sibling = entry(parsed, "bin/app.exe");
    EXPECT_TRUE(first.references.empty());
    EXPECT_FALSE(copy.references.empty());
    EXPECT_FALSE(sibling.references.empty());
    // The 30000 new bytes are stored once.
    EXPECT_GT(first.streamLength, 30000u);
    // Both other copies together stay far below 30000 bytes, so neither stream can hold the
    // inserted random block again.
    EXPECT_LT(copy.streamLength + sibling.streamLength, 1000u);

    RecordingListener events;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

TEST_F(ReferenceTest, ReferenceAlreadyInPlaceIsReadFromThere) {
    // Leaves the product mixed before the run: app-net.exe is already new, app.exe is still old
    // and app-safe.exe does not exist.
    WriteFile(product / "bin/app-net.exe", ReadFile(newRoot / "bin/app-net.exe"));
    engine::Outcome outcome = Apply(product, patch);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

TEST_F(ReferenceTest, ReferenceThatIsNotItsNewVersionIsNotUsed) {
    const engine::Patch parsed = load();
    const engine::PatchEntry& copy = entry(parsed, "bin/app-safe.exe");
    // Without a reference there would be no digest mismatch to find, and the check below would
    // prove nothing.
    ASSERT_FALSE(copy.references.empty());
    // Where the referenced file's new version should be, something else.
    WriteFile(product / "bin/app-net.exe.spoiled", ReadFile(oldRoot / "bin/app-net.exe"));
    engine::DeltaBase base;
    engine::DigestPool pool;
    // Called directly rather than through Apply, so the test decides where a reference is read
    // from: the callback ignores the index and names the old 200003-byte content, where the new
    // version has 230003 bytes.
    engine::Outcome outcome = engine::OpenDeltaBase(
        engine::SystemFileSystem(), product.string(), parsed, copy,
        [&](std::size_t) { return (product / "bin/app-net.exe.spoiled").string(); }, pool, base);
    EXPECT_EQ(outcome.result, PATCH_RESULT_BAD_RESULT) << outcome.message;
}

TEST_F(ReferenceTest, ReferencesTheReaderCannotFollowAreRefused) {
    const engine::Patch parsed = load();
    std::size_t copyIndex = 0, firstIndex = 0;
    for (std::size_t i = 0; i < parsed.entries.size(); ++i) {
        if (parsed.entries[i].path == "bin/app-safe.exe")
            copyIndex = i;
        if (parsed.entries[i].path == "bin/app-net.exe")
            firstIndex = i;
    }
    // Keeps the cases apart: `first` is a valid earlier entry, so the lists that repeat it are not
    // refused for pointing forward. It also stops the test if app-safe.exe was not found and its
    // index stayed 0.
    ASSERT_LT(firstIndex, copyIndex);
    const auto first = static_cast<uint32_t>(firstIndex);
    const auto self = static_cast<uint32_t>(copyIndex);
    const std::string good = ReadFile(patch);
    const std::vector<std::pair<std::string, std::vector<uint32_t>>> cases = {
        {"itself", {self}},
        {"a later entry", {self + 1}},
        {"an entry past the table", {1000}},
        {"the same entry twice", {first, first}},
        {"more than the format allows", {first, first, first, first, first}},
    };
    for (const auto& [what, references] : cases) {
        SCOPED_TRACE(what);
        // The previous case left a patch that is refused, and rewrite() has to load a good one.
        WriteFile(patch, good);
        // Since the digest matches the changed table, the refusal has to come from the references
        // and not from a damaged file.
        rewrite([&](engine::Patch& p) { p.entries[copyIndex].references = references; });
        RecordingListener events;
        engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
        EXPECT_EQ(outcome.result, PATCH_RESULT_INVALID_PATCH) << outcome.message;
        // Checked after each case, which also shows that the next one starts from the same old
        // product.
        EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
    }
}

// The first copy's new version, held open for the copies made from it, is
// written to by another program before they are decoded. Where the system
// lets it (POSIX), the copies made from it come out wrong and the run undoes
// everything; Windows lets nobody else open it.
TEST_F(ReferenceTest, AReferenceChangedByAnotherProgramIsCaughtInTheFileMadeFromIt) {
    const fs::path written = product / "bin/app-net.exe.~ztrnew";
    engine::FaultyFileSystem system(engine::SystemFileSystem());
    bool changed = false, tried = false;
    system.observe([&](const engine::FsOperation& op) {
        if (tried || op.name != "create" ||
            fs::path(op.path) != product / "bin/app-safe.exe.~ztrnew")
            return;
        tried = true;
        changed = Overwrite(written, 60000, "other");
    });
    RecordingListener events;
    engine::Outcome outcome = Apply(system, product, patch, events);
    ASSERT_TRUE(tried);
#if !defined(_WIN32)
    EXPECT_TRUE(changed);
#endif
    if (changed) {
        EXPECT_EQ(outcome.result, PATCH_RESULT_BAD_RESULT) << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
    } else {
        EXPECT_TRUE(outcome.ok()) << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), newSnapshot);
    }
}

} // namespace
} // namespace enginetest
