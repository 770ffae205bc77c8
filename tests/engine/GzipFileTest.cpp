// Gzip files of a product patched through their deflate form, and patch
// files whose deflate forms do not fit.
#include "EngineTestSupport.h"
#include "delta/GzipSamples.h"
#include "engine/PatchFormat.h"
#include "engine/delta/DeflateForm.h"
#include "engine/fs/testing/FaultyFileSystem.h"

namespace enginetest {
namespace {

// Adds its gzip files on top of the small trees, so the patch holds ordinary entries besides the
// gzip ones. The refusal test relies on that for an entry of kind added.
void MakeGzipTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    MakeSmallTrees(oldRoot, newRoot);
    // The two changelogs are generated with 400 and 402 entries and compressed with the same
    // setting, so they differ by little once inflated.
    WriteFile(oldRoot / "doc/changelog.gz",
              Text(delta::test::Gzip(delta::test::Changelog(400), 9)));
    WriteFile(newRoot / "doc/changelog.gz",
              Text(delta::test::Gzip(delta::test::Changelog(402), 9)));
    // Nothing in common: coded both ways to compare.
    WriteFile(oldRoot / "doc/other.gz", Text(delta::test::Gzip(delta::test::Changelog(30), 9)));
    WriteFile(newRoot / "doc/other.gz", Text(delta::test::Gzip(RandomBytes(20000, 5), 9)));
}

class GzipFileTest : public PatchedProduct {
protected:
    void SetUp() override { makeTrees(MakeGzipTrees); }

    // Parses whatever the patch file holds at the time of the call. The checks are EXPECT and not
    // ASSERT because a fatal assertion cannot be used in a function that returns a value.
    engine::Patch readPatch() {
        engine::Patch parsed;
        std::unique_ptr<engine::File> file;
        std::string problem;
        EXPECT_EQ(engine::SystemFileSystem().openRead(patch.string(), file), engine::FsError::none);
        EXPECT_TRUE(engine::ReadPatch(*file, parsed, problem)) << problem;
        return parsed;
    }

    // Returns a reference into the caller's patch, so a change made through it is a change to that
    // patch. It is valid only while `parsed` lives and its entries are not moved.
    static engine::PatchEntry& Changelog(engine::Patch& parsed) {
        for (engine::PatchEntry& entry : parsed.entries)
            if (entry.path == "doc/changelog.gz")
                return entry;
        // The failure is recorded without leaving the function, which still has to return a
        // reference; the first entry serves for that.
        ADD_FAILURE() << "no entry for the changelog";
        return parsed.entries.front();
    }
};

TEST_F(GzipFileTest, AChangedGzipFileIsPatchedThroughItsDeflateForm) {
    engine::Patch parsed = readPatch();
    const engine::PatchEntry& changelog = Changelog(parsed);
    EXPECT_TRUE(changelog.deflateForm);
    // Far less than the file: its two new entries, not its every block.
    EXPECT_LT(changelog.streamLength * 4, changelog.newSize) << changelog.streamLength;
    ASSERT_TRUE(Apply(product, patch).ok());
    // The whole tree is compared, so this also covers doc/other.gz, whichever way it was coded.
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

// The forms are made while the other streams are: a gzip file edited
// between its scan and the reading for its forms fails the build, whichever
// version was edited, and leaves no patch, even when it is put back before
// anything else reads it.
TEST_F(GzipFileTest, AGzipFileEditedWhileItsFormsAreMadeFailsTheBuild) {
    for (const fs::path& file : {newRoot / "doc/changelog.gz", oldRoot / "doc/changelog.gz"}) {
        SCOPED_TRACE(file.string());
        const std::string original = ReadFile(file);
        const fs::file_time_type modified = fs::last_write_time(file);
        // Read for its digest, then looked at for the gzip magic, then read
        // whole for its form; then read for its bytes' stream, were the form
        // not the one that failed.
        engine::FaultyFileSystem system(engine::SystemFileSystem());
        int opened = 0;
        system.observe([&](const engine::FsOperation& op) {
            if (op.name != "openRead" || fs::path(op.path) != file)
                return;
            std::string edited = original;
            edited[40] = static_cast<char>(edited[40] ^ 0x55);
            if (++opened == 3) {
                WriteFile(file, edited);
            } else if (opened == 4) {
                WriteFile(file, original);
                fs::last_write_time(file, modified);
            }
        });
        expectBuildFailsAsChanged(system, "changelog.gz");
        EXPECT_GE(opened, 3);
        WriteFile(file, original);
    }
}

// Each is refused before anything is written, or, where only decoding can
// tell, when the new version is made, the product left as it was.
TEST_F(GzipFileTest, DeflateFormsThatDoNotFitAreRefusedUntouched) {
    // The patch as built, kept in memory so that every case starts from the same bytes and no
    // change carries over to the next.
    const std::string original = ReadFile(patch);
    struct Case {
        const char* what;
        void (*change)(engine::Patch&);
        int32_t result;
    };
    // Each change edits one field of the parsed table and leaves the stream as it was. The two
    // limits are exceeded by exactly one, the smallest value that must be refused.
    const Case cases[] = {
        {"on an added file",
         [](engine::Patch& p) {
             for (engine::PatchEntry& entry : p.entries)
                 if (entry.kind == engine::ChangeKind::added)
                     entry.deflateForm = true;
         },
         PATCH_RESULT_INVALID_PATCH},
        {"larger than a form may be",
         [](engine::Patch& p) { Changelog(p).formSize = delta::kMaxDeflateForm + 1; },
         PATCH_RESULT_INVALID_PATCH},
        {"on a file too large to have one",
         [](engine::Patch& p) { Changelog(p).newSize = delta::kMaxDeflateFormFile + 1; },
         PATCH_RESULT_INVALID_PATCH},
        {"of another size than the stream makes",
         [](engine::Patch& p) { Changelog(p).formSize += 1; }, PATCH_RESULT_BAD_RESULT},
        {"taken away from the stream that needs it",
         [](engine::Patch& p) { Changelog(p).deflateForm = false; }, PATCH_RESULT_BAD_RESULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetProduct();
        // Must come before readPatch: the file still holds the previous case's altered table, and
        // readPatch expects a table that parses.
        WriteFile(patch, original);
        engine::Patch changed = readPatch();
        c.change(changed);
        WriteFile(patch, WithTable(original, changed));
        EXPECT_EQ(Apply(product, patch).result, c.result);
        EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
    }
}

// Each old release of a gzip file gets its own stream through the forms,
// not a bridge of bytes to another release.
TEST(GzipReleasesTest, EachOldReleaseOfAGzipFileIsPatchedThroughItsForm) {
    ScratchDir scratch;
    const std::vector<std::string> releases = {"1.0", "1.0.1"};
    // The releases get 300 and 301 entries and the new version 302, so both old files differ from
    // the new one and from each other.
    for (std::size_t r = 0; r < releases.size(); ++r)
        WriteFile(scratch.path() / releases[r] / "changelog.gz",
                  Text(delta::test::Gzip(delta::test::Changelog(300 + static_cast<int>(r)), 9)));
    const fs::path newRoot = scratch.path() / "1.1", patch = scratch.path() / "all.rtp";
    WriteFile(newRoot / "changelog.gz", Text(delta::test::Gzip(delta::test::Changelog(302), 9)));
    std::vector<engine::Baseline> baselines;
    for (const std::string& release : releases)
        baselines.push_back({release, (scratch.path() / release).string()});
    engine::BuildListener quiet;
    engine::BuildSummary summary;
    ASSERT_TRUE(engine::BuildPatch(engine::SystemFileSystem(), baselines, newRoot.string(),
                                   patch.string(), quiet, summary)
                    .ok());

    engine::Patch parsed;
    std::unique_ptr<engine::File> file;
    std::string problem;
    ASSERT_EQ(engine::SystemFileSystem().openRead(patch.string(), file), engine::FsError::none);
    ASSERT_TRUE(engine::ReadPatch(*file, parsed, problem)) << problem;
    // Lets go of the patch file before the runs below open it again.
    file.reset();
    // Both releases hold the same single path, so they share one entry with a source for each
    // release.
    ASSERT_EQ(parsed.entries.size(), 1u);
    const engine::PatchEntry& changelog = parsed.entries.front();
    ASSERT_EQ(changelog.sourceCount(), 2u);
    for (std::size_t s = 0; s < changelog.sourceCount(); ++s) {
        EXPECT_TRUE(changelog.source(s).deflateForm) << s;
        EXPECT_FALSE(changelog.source(s).bridge) << s;
    }
    for (const std::string& release : releases) {
        SCOPED_TRACE(release);
        // Each release is patched in a copy of its own, so the second run does not start from what
        // the first one made.
        const fs::path product = scratch.path() / ("product " + release);
        CopyTree(scratch.path() / release, product);
        ASSERT_TRUE(Apply(product, patch).ok());
        EXPECT_EQ(TakeSnapshot(product), TakeSnapshot(newRoot));
    }
}

} // namespace
} // namespace enginetest
