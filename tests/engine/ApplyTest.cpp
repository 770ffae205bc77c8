// Applying patches to product trees: round trips, events, refusals.
#include "EngineTestSupport.h"
#include "engine/FileDigest.h"
#include "engine/WorkFiles.h"
#include "engine/fs/testing/FaultyFileSystem.h"

#include <functional>

namespace enginetest {
namespace {

// Asks the engine which version of the tree `product` holds by the table of `patch`. A failed
// verification is reported with EXPECT, since ASSERT returns without a value and cannot stand in a
// function that returns one; the caller then gets whatever version the report holds.
engine::TreeVersion VersionOf(const fs::path& product, const fs::path& patch) {
    engine::TreeReport report;
    EXPECT_TRUE(
        engine::VerifyTree(engine::SystemFileSystem(), product.string(), patch.string(), report)
            .ok());
    return report.version;
}

// GoogleTest builds a new fixture for each test, so SetUp makes the sample trees afresh and a test
// may spoil the product, the patch or the source trees without affecting another test.
class ApplyTest : public PatchedProduct {
protected:
    void SetUp() override { makeTrees(MakeSampleTrees); }
};

TEST_F(ApplyTest, TurnsTheOldTreeIntoTheNewOneAndThenLeavesItAlone) {
    EXPECT_EQ(VersionOf(product, patch), engine::TreeVersion::oldVersion);
    RecordingListener first;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, first);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    // The comparison covers the whole tree, directories included, so a leftover backup or journal
    // fails it just as a wrong byte would.
    EXPECT_EQ(TakeSnapshot(product), newSnapshot); // also: no work file left behind
    EXPECT_EQ(VersionOf(product, patch), engine::TreeVersion::newVersion);
    EXPECT_EQ(first.count, 5); // three changed, two added

    // The second run meets a tree that is already new. It must succeed, count no file and start
    // none.
    RecordingListener second;
    outcome = Apply(engine::SystemFileSystem(), product, patch, second);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(second.count, 0);
    EXPECT_TRUE(second.files.empty());
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

TEST_F(ApplyTest, OwnBackupsAreDeletedWithoutReadingThemAgain) {
    // The wrapper injects no fault here; it only lets the test watch each operation on its way to
    // the real file system.
    engine::FaultyFileSystem system(engine::SystemFileSystem());
    int backupReads = 0;
    system.observe([&](const engine::FsOperation& op) {
        // Counts only opens for reading of names that end in the backup suffix. Creating, renaming
        // or deleting a backup is allowed and not counted.
        if (op.name == "openRead" && op.path.ends_with(".~ztrold"))
            ++backupReads;
    });
    RecordingListener events;
    engine::Outcome outcome = Apply(system, product, patch, events);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    // The tree must match first: a backup left in place would also give zero reads, but it would
    // show up in the snapshot.
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
    EXPECT_EQ(backupReads, 0);
}

TEST_F(ApplyTest, ReportsEventsInTheOrderTheProgramRelies) {
    RecordingListener events;
    ASSERT_TRUE(Apply(engine::SystemFileSystem(), product, patch, events).ok());
    // Stops the test here if fewer than two events came, because the next lines index the first
    // two.
    ASSERT_GE(events.order.size(), 2u);
    EXPECT_EQ(events.order[0], "checked");
    EXPECT_TRUE(events.checkedValid);
    EXPECT_EQ(events.order[1], "count");
    ASSERT_EQ(events.files.size(), 5u);
    // Each file's progress starts at 0, ends at the full mark and rises strictly in between.
    // adjacent_find with greater_equal returns the first neighbours that do not rise, so 0, 40, 40
    // would be caught at the second 40; reaching end() means there are none.
    for (const auto& file : events.files) {
        SCOPED_TRACE(file.path);
        ASSERT_FALSE(file.progress.empty());
        EXPECT_EQ(file.progress.front(), 0);
        EXPECT_EQ(file.progress.back(), PATCH_PROGRESS_FULL);
        // One event a piece the decoder writes (256 KiB), not one a percent,
        // which would be a hundred list lines for each small file.
        EXPECT_TRUE(std::adjacent_find(file.progress.begin(), file.progress.end(),
                                       std::greater_equal<>()) == file.progress.end());
        // The limit is 256 * 1024 = 262144 bytes, measured on the file in the new tree. A smaller
        // file fits in one piece and so reports just its start and its end.
        if (fs::file_size(newRoot / file.path) < (256u << 10))
            EXPECT_EQ(file.progress.size(), 2u);
        else
            EXPECT_GT(file.progress.size(), 2u);
    }
}

TEST_F(ApplyTest, RefusalsLeaveTheProductExactlyAsItWas) {
    struct Case {
        const char* name;
        // Damages the product or the patch for one case. It runs after both were restored, so it
        // can count on the old tree and a good patch.
        std::function<void(ApplyTest&)> spoil;
        int32_t result;
        bool patchValid;
        // A large file at its old version's size is decoded while it is
        // digested: the refusal comes once it has started.
        bool fileStarts = false;
    };
    // Rewrites the patch file with one edit to its bytes. The format version cases set the byte at
    // offset 8 and leave the rest alone; the other two drop the last byte or flip one bit in the
    // middle.
    auto patchBytes = [](ApplyTest& t, const std::function<void(std::string&)>& change) {
        std::string bytes = ReadFile(t.patch);
        change(bytes);
        WriteFile(t.patch, bytes);
    };
    // The first cases spoil the product and expect the patch itself to be reported valid; the
    // later ones spoil the patch and expect it reported invalid. `fileStarts` is left at false
    // except for the large file with altered content.
    const Case cases[] = {
        {"changed file at another version",
         [](ApplyTest& t) { WriteFile(t.product / "Quorlind.exe", "someone else's build"); },
         PATCH_RESULT_WRONG_VERSION, true},
        {"same size, other content",
         [](ApplyTest& t) {
             // Flips one bit and keeps the length, so the size cannot give the change away and
             // only the digest can.
             std::string bytes = ReadFile(t.product / "maps/world.dat");
             bytes[12345] ^= 1;
             WriteFile(t.product / "maps/world.dat", bytes);
         },
         PATCH_RESULT_WRONG_VERSION, true, true},
        {"file to remove at another version",
         [](ApplyTest& t) { WriteFile(t.product / "obsolete.cfg", "x=2\n"); },
         PATCH_RESULT_WRONG_VERSION, true},
        {"foreign file where a new one goes",
         [](ApplyTest& t) { WriteFile(t.product / "new.flag", "mine"); },
         PATCH_RESULT_WRONG_VERSION, true},
        {"directory where a file is changed",
         [](ApplyTest& t) {
             // The file has to go first, since a directory cannot be created under a name that a
             // file still holds.
             fs::remove(t.product / "Quorlind.exe");
             fs::create_directory(t.product / "Quorlind.exe");
         },
         PATCH_RESULT_WRONG_VERSION, true},
        {"missing file", [](ApplyTest& t) { fs::remove(t.product / "maps/world.dat"); },
         PATCH_RESULT_FILE_NOT_FOUND, true},
        {"missing folder", [](ApplyTest& t) { fs::remove_all(t.product / "maps"); },
         PATCH_RESULT_FILE_NOT_FOUND, true},
        {"truncated patch",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b.resize(b.size() - 1); }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"corrupted patch",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b[b.size() / 2] ^= 0x40; }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"unknown format version",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b[8] = 8; }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"format version 1, no longer read",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b[8] = 1; }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"format version 3, one old version only, no longer read",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b[8] = 3; }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"format version 4, whole-file digests and no bridges, no longer read",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b[8] = 4; }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"format version 5, fixed-width fields and the table first, no longer read",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b[8] = 5; }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"format version 6, no deflate forms, no longer read",
         [&](ApplyTest& t) { patchBytes(t, [](std::string& b) { b[8] = 6; }); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"not a patch file", [](ApplyTest& t) { WriteFile(t.patch, "MZ\x90\x00 not a patch"); },
         PATCH_RESULT_INVALID_PATCH, false},
        {"no patch file", [](ApplyTest& t) { fs::remove(t.patch); }, PATCH_RESULT_INVALID_PATCH,
         false},
    };
    // Kept in memory because some cases alter the patch file and one deletes it; every round
    // writes it back.
    const std::string original = ReadFile(patch);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProduct();
        WriteFile(patch, original);
        c.spoil(*this);
        // Taken after the spoiling, not before: the run must leave the spoiled tree as it found
        // it, not bring back the old one.
        Snapshot before = TakeSnapshot(product);
        RecordingListener events;
        engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
        EXPECT_EQ(outcome.result, c.result) << outcome.message;
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_EQ(events.checkedValid, c.patchValid);
        // Reads as "files were started exactly when the case says so": with `fileStarts` false the
        // list must be empty, with true it must not be.
        EXPECT_EQ(events.files.empty(), !c.fileStarts);
        EXPECT_EQ(TakeSnapshot(product), before);
    }
}

// The large file's digest, left to a thread while the file is decoded, still
// decides as the survey did: the survey's words, the first refusal in the
// patch's order, and nothing of the run left behind.
TEST_F(ApplyTest, ALargeFileAtItsOldSizeButOtherBytesIsRefusedAsTheSurveyWould) {
    std::string bytes = ReadFile(product / "maps/world.dat");
    bytes[bytes.size() / 2] ^= 1;
    WriteFile(product / "maps/world.dat", bytes);
    const Snapshot spoiled = TakeSnapshot(product);
    RecordingListener events;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    EXPECT_EQ(outcome.result, PATCH_RESULT_WRONG_VERSION) << outcome.message;
    EXPECT_EQ(outcome.message,
              "maps/world.dat is neither the version the patch expects nor the one it makes");
    EXPECT_EQ(TakeSnapshot(product), spoiled);

    // A later entry refused by the survey itself does not come first.
    WriteFile(product / "new.flag", "mine");
    // Two entries are now wrong. rfind with position 0 tests only the start of the message, so the
    // check below passes only if the large file is the one named.
    outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    EXPECT_EQ(outcome.result, PATCH_RESULT_WRONG_VERSION) << outcome.message;
    EXPECT_EQ(outcome.message.rfind("maps/world.dat ", 0), 0u) << outcome.message;
    fs::remove(product / "new.flag");

    // With both spoiled files put right, the same product must patch normally, which shows that
    // the two refused runs left nothing that hinders a later one.
    WriteFile(product / "maps/world.dat", ReadFile(oldRoot / "maps/world.dat"));
    outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), TakeSnapshot(newRoot));
}

TEST_F(ApplyTest, TooLittleFreeSpaceIsRefusedBeforeTheFirstWrite) {
    engine::FaultyFileSystem system(engine::SystemFileSystem());
    // 3 << 20 is 3 MiB, or 3145728 bytes.
    system.reportFreeSpace(3 << 20); // less than the new files need
    RecordingListener events;
    engine::Outcome outcome = Apply(system, product, patch, events);
    EXPECT_EQ(outcome.result, PATCH_RESULT_DISK_FULL) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
}

// A new size so large that adding the per-file reserve wraps to a few bytes:
// the run must still see that nothing can hold it.
TEST_F(ApplyTest, NewSizeThatWouldWrapTheSpaceNeededIsRefusedBeforeTheFirstWrite) {
    engine::Patch parsed;
    ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), parsed).ok());
    auto changed = std::find_if(parsed.entries.begin(), parsed.entries.end(), [](const auto& e) {
        return e.kind == engine::ChangeKind::changed;
    });
    ASSERT_NE(changed, parsed.entries.end());
    // Gives 2^64 - 65536. Adding 65536 to that wraps to exactly 0, and a slightly larger reserve
    // to a small number, which any disk would seem to hold.
    changed->newSize = UINT64_MAX - (64u << 10) + 1;
    // Puts the edited table back into the patch file. The patch must still load as valid, or the
    // run would end with an invalid patch and never reach the space check.
    WriteFile(patch, WithTable(ReadFile(patch), parsed));

    engine::FaultyFileSystem system(engine::SystemFileSystem());
    // 1 TiB, ample for the sample files, so only the huge size can cause the refusal. The shift
    // needs the 64-bit operand, as 40 is beyond the width of an int.
    system.reportFreeSpace(uint64_t{1} << 40);
    RecordingListener events;
    engine::Outcome outcome = Apply(system, product, patch, events);
    EXPECT_EQ(outcome.result, PATCH_RESULT_DISK_FULL) << outcome.message;
    EXPECT_TRUE(events.files.empty());
    EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
}

// A new version that does not come out as the table says, whether made
// ahead in memory (the two small files) or written as it is decoded (the
// large one): the run refuses it and leaves the old tree.
TEST_F(ApplyTest, NewVersionThatComesOutWrongIsRefusedAndUndone) {
    const std::string original = ReadFile(patch);
    engine::Patch good;
    ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), good).ok());
    for (const char* path :
         {"Quorlind.exe", "Route Planner/data sets/region one.bin", "maps/world.dat"}) {
        SCOPED_TRACE(path);
        // A fresh copy each round, so that exactly one entry has a wrong digest at a time.
        engine::Patch parsed = good;
        auto entry = std::find_if(parsed.entries.begin(), parsed.entries.end(),
                                  [&](const auto& e) { return e.path == path; });
        ASSERT_NE(entry, parsed.entries.end());
        // The patch data stays correct and only the expected digest is off by a bit, so the
        // decoded file is bound to differ from what the table says.
        entry->newDigest[0] ^= 1;
        WriteFile(patch, WithTable(original, parsed));

        engine::Outcome outcome = Apply(product, patch);
        EXPECT_EQ(outcome.result, PATCH_RESULT_BAD_RESULT) << outcome.message;
        EXPECT_NE(outcome.message.find(std::string("the rebuilt ") + path + " differs"),
                  std::string::npos)
            << outcome.message;
        // This also guards the next round: the product is not reset inside the loop, so each round
        // relies on the one before having restored the old tree.
        EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
    }
}

TEST_F(ApplyTest, DirectoryToRemoveThatHoldsUserFilesStays) {
    WriteFile(product / "old stuff/my save.sav", "user data");
    RecordingListener events;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    // The expected tree is the new one plus the user's file and the directory that holds it;
    // snapshots record a directory as "<dir>".
    Snapshot expected = newSnapshot;
    expected["old stuff"] = "<dir>";
    expected["old stuff/my save.sav"] = "user data";
    EXPECT_EQ(TakeSnapshot(product), expected);
    EXPECT_FALSE(events.notes.empty());
    // The directory that stayed behind does not count against the version.
    EXPECT_EQ(VersionOf(product, patch), engine::TreeVersion::newVersion);
}

TEST_F(ApplyTest, PartlyPatchedProductIsFinished) {
    WriteFile(product / "Quorlind.exe", ReadFile(newRoot / "Quorlind.exe"));
    EXPECT_EQ(VersionOf(product, patch), engine::TreeVersion::mixed);
    RecordingListener events;
    ASSERT_TRUE(Apply(engine::SystemFileSystem(), product, patch, events).ok());
    // One of the five files is already new, which leaves four to do.
    EXPECT_EQ(events.count, 4);
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

TEST_F(ApplyTest, DamagedJournalStopsTheRunWithoutTouchingAnything) {
    // The snapshot below is taken with this journal in place, so the run must not delete or
    // rewrite it either.
    WriteFile(product / engine::kJournalName, "ZTRJOURN and then garbage");
    Snapshot before = TakeSnapshot(product);
    RecordingListener events;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
    EXPECT_EQ(outcome.result, PATCH_RESULT_NOT_RECOVERED) << outcome.message;
    // Not even "checked" is reported: the run stops at the journal before its first event.
    EXPECT_TRUE(events.order.empty());
    EXPECT_EQ(TakeSnapshot(product), before);
}

#if !defined(_WIN32)
TEST_F(ApplyTest, SymbolicLinksAreNeitherPackedNorFollowed) {
    // The builder leaves a link out and says so.
    fs::create_symlink("readme.txt", newRoot / "link.txt");
    struct Warnings : engine::BuildListener {
        std::vector<std::string> seen;
        void warning(const std::string& text) override { seen.push_back(text); }
    } warnings;
    engine::BuildSummary summary;
    fs::path withLink = scratch.path() / "with-link.rtp";
    ASSERT_TRUE(engine::BuildPatch(engine::SystemFileSystem(), oldRoot.string(), newRoot.string(),
                                   withLink.string(), warnings, summary)
                    .ok());
    ASSERT_EQ(warnings.seen.size(), 1u);
    EXPECT_NE(warnings.seen[0].find("link.txt"), std::string::npos);
    // The link leaves no trace in the patch: built from the same trees otherwise, it must equal
    // the fixture's patch byte for byte.
    EXPECT_EQ(ReadFile(withLink), ReadFile(patch));

    // The engine does not write through a link in the product.
    ScratchDir elsewhere;
    // The files behind the link keep their old, patchable content, so the refusal can come only
    // from the link. The rename needs both scratch directories on one file system.
    fs::rename(product / "maps", elsewhere.path() / "maps");
    fs::create_directory_symlink(elsewhere.path() / "maps", product / "maps");
    Snapshot before = TakeSnapshot(elsewhere.path());
    EXPECT_EQ(Apply(product, patch).result, PATCH_RESULT_WRONG_VERSION);
    EXPECT_EQ(TakeSnapshot(elsewhere.path()), before);
}
#endif

#if !defined(_WIN32)
TEST_F(ApplyTest, NewAndChangedFilesKeepTheExecutableBitOfTheNewTree) {
    const fs::perms run = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(oldRoot / "Quorlind.exe", run, fs::perm_options::add);
    fs::permissions(newRoot / "Quorlind.exe", run, fs::perm_options::add);
    WriteFile(newRoot / "Route Planner/plan.sh", "#!/bin/sh\n");
    fs::permissions(newRoot / "Route Planner/plan.sh", run, fs::perm_options::add);
    // The fixture's patch was built before the permissions and the script were added, so it is
    // built again from the altered trees, and the product is reset after that.
    ASSERT_TRUE(Build(oldRoot, newRoot, patch).ok());
    resetProduct();
    fs::permissions(product / "Quorlind.exe", run, fs::perm_options::add);
    ASSERT_TRUE(Apply(product, patch).ok());
    auto executable = [](const fs::path& path) {
        return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
    };
    EXPECT_TRUE(executable(product / "Quorlind.exe"));
    // The script exists only in the new tree, so its executable bit can come from nowhere but the
    // patch. The map file below is the counter-check: a file without the bit must not gain it.
    EXPECT_TRUE(executable(product / "Route Planner/plan.sh"));
    EXPECT_FALSE(executable(product / "maps/world.dat"));
}
#endif

} // namespace
} // namespace enginetest
