// A large file whose new version changes in a few bytes is updated where it
// is: the product's own file stays, and whatever goes wrong either puts its
// old bytes back or leaves it as it is. (Crashes and failures at every
// operation of such a run: CrashTest.)
#include "engine/UpdateInPlace.h"
#include "EngineTestSupport.h"
#include "engine/WorkFiles.h"
#include "engine/fs/testing/FaultyFileSystem.h"

#include <functional>

namespace enginetest {
namespace {

uint64_t IdentityOf(const fs::path& path) {
    engine::NodeInfo info;
    EXPECT_EQ(engine::SystemFileSystem().stat(path.string(), info), engine::FsError::none);
    return info.identity;
}

// The large file's new version is also what a file after it is made from,
// whose old version has nothing in common with its new one.
void MakeTreesWithAFileMadeFromTheUpdatedOne(const fs::path& oldRoot, const fs::path& newRoot) {
    MakeTreesWithAnUpdateInPlace(oldRoot, newRoot);
    std::string made = ReadFile(newRoot / "data.pak");
    made.replace(5000, 4, "copy");
    WriteFile(oldRoot / "data2.pak", RandomBytes(made.size(), 23));
    WriteFile(newRoot / "data2.pak", made);
}

class UpdateInPlaceTest : public PatchedProduct {
protected:
    const fs::path file = product / "data.pak";
    const fs::path undoRecord = product / "data.pak.~ztrundo";
};

TEST_F(UpdateInPlaceTest, OnlyAFileWithOneNameThatChangesLittleIsUpdatedWhereItIs) {
    struct Case {
        const char* name;
        void (*make)(const fs::path&, const fs::path&);
        bool secondName;
        bool inPlace;
    };
    const Case cases[] = {
        {"a few bytes change", MakeTreesWithAnUpdateInPlace, false, true},
        {"a few bytes change in a file with a second name", MakeTreesWithAnUpdateInPlace, true,
         false},
        {"a sixth of the file changes", MakeTreesWithALargeChange, false, false},
        {"a few bytes change in a file another is made from",
         MakeTreesWithAFileMadeFromTheUpdatedOne, false, false},
    };
    const fs::path secondName = scratch.path() / "second name";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(oldRoot);
        fs::remove_all(newRoot);
        fs::remove(secondName);
        makeTrees(c.make);
        if (c.secondName)
            fs::create_hard_link(file, secondName);
        const uint64_t before = IdentityOf(file);

        engine::Outcome outcome = Apply(product, patch);
        ASSERT_TRUE(outcome.ok()) << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), newSnapshot);
        EXPECT_EQ(IdentityOf(file) == before, c.inPlace);
        if (c.secondName) {
            EXPECT_TRUE(ReadFile(secondName) == oldSnapshot.at("data.pak"));
        }
    }
}

// A crash between two writes into the file: the next run puts the old bytes
// back from the undo record, and applies the patch again; but only where
// that gives the old version.
TEST_F(UpdateInPlaceTest, AnUpdateCutShortIsUndoneOnlyWhereThatGivesTheOldVersion) {
    makeTrees(MakeTreesWithAnUpdateInPlace);
    struct Case {
        const char* name;
        std::function<void()> change;
        bool undone;
    };
    const Case cases[] = {
        {"as the crash left it", [] {}, true},
        {"written to by another program since", [&] { Overwrite(file, 500000, "other"); }, false},
        {"its undo record cut short", [&] { fs::resize_file(undoRecord, 40); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProduct();
        // The operations of other threads (the flushes) come in no set
        // order: the crash comes with the one after the first write.
        engine::FaultyFileSystem crashing(engine::SystemFileSystem());
        crashing.observe([&](const engine::FsOperation& op) {
            if (op.name == "write" && engine::EndsWith(op.path, "/data.pak"))
                crashing.crashAt(op.number + 1);
        });
        RecordingListener events;
        Apply(crashing, product, patch, events);
        ASSERT_TRUE(fs::exists(undoRecord));
        ASSERT_TRUE(ReadFile(file) != oldSnapshot.at("data.pak"))
            << "no write came before the crash";
        ASSERT_TRUE(ReadFile(file) != newSnapshot.at("data.pak")) << "every write came before it";
        c.change();
        const std::string left = ReadFile(file);

        engine::Outcome outcome = Apply(product, patch);
        if (c.undone) {
            EXPECT_TRUE(outcome.ok()) << outcome.message;
            EXPECT_EQ(TakeSnapshot(product), newSnapshot);
        } else {
            EXPECT_EQ(outcome.result, PATCH_RESULT_NOT_RECOVERED) << outcome.message;
            EXPECT_NE(outcome.message.find("data.pak"), std::string::npos) << outcome.message;
            EXPECT_TRUE(ReadFile(file) == left);
            EXPECT_TRUE(fs::exists(undoRecord));
        }
    }
}

// Another program writes into the file between its decoding and the commit
// (when the journal of the commit goes in place): the run stops, and that
// write stays. On Windows the run holds the file against other writers from
// its decoding on.
TEST_F(UpdateInPlaceTest, AFileChangedByAnotherProgramBeforeTheCommitIsLeftAsThatMadeIt) {
    makeTrees(MakeTreesWithAnUpdateInPlace);
    engine::FaultyFileSystem racing(engine::SystemFileSystem());
    bool seen = false, written = false;
    racing.observe([&, renames = 0](const engine::FsOperation& op) mutable {
        if (op.name == "rename" && engine::EndsWith(op.to, engine::kJournalName) &&
            ++renames == 2) {
            seen = true;
            written = Overwrite(file, 700000, "theirs");
        }
    });
    RecordingListener events;
    engine::Outcome outcome = Apply(racing, product, patch, events);
    ASSERT_TRUE(seen);
#if defined(_WIN32)
    EXPECT_FALSE(written);
    EXPECT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
#else
    ASSERT_TRUE(written);
    EXPECT_EQ(outcome.result, PATCH_RESULT_WRONG_VERSION) << outcome.message;
    Snapshot expected = oldSnapshot;
    expected["data.pak"].replace(700000, 6, "theirs");
    EXPECT_EQ(TakeSnapshot(product), expected);
#endif
}

TEST_F(UpdateInPlaceTest, AnUndoRecordLeftBesideTheFileStopsTheRunBeforeAnyChange) {
    makeTrees(MakeTreesWithAnUpdateInPlace);
    WriteFile(undoRecord, "left over");
    const Snapshot before = TakeSnapshot(product);
    engine::Outcome outcome = Apply(product, patch);
    EXPECT_EQ(outcome.result, PATCH_RESULT_WORK_FILE_IN_WAY) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), before);
}

TEST(UndoRecordTest, OnlyARecordOfStretchesInOrderInsideTheFileIsOne) {
    const std::vector<uint8_t> bytes(8, 7);
    struct Case {
        const char* name;
        uint64_t fileSize;
        std::vector<std::pair<uint64_t, std::size_t>> stretches; // offset, length
        int lengthChange; // bytes added to (or cut from) the record's end
        bool valid;
    };
    const Case cases[] = {
        {"stretches in order", 21, {{10, 3}, {20, 1}}, 0, true},
        {"a stretch past the file's end", 21, {{10, 3}, {20, 2}}, 0, false},
        {"stretches that overlap", 30, {{10, 3}, {12, 2}}, 0, false},
        {"an empty stretch", 30, {{10, 0}}, 0, false},
        {"cut short", 30, {{10, 3}}, -1, false},
        {"a byte too many", 30, {{10, 3}}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::Stretches stretches(c.fileSize);
        for (auto [offset, length] : c.stretches)
            stretches.add(offset, bytes.data(), bytes.data(), length);
        stretches.record.resize(static_cast<std::size_t>(
            static_cast<long long>(stretches.record.size()) + c.lengthChange));
        EXPECT_EQ(engine::IsUndoRecord(stretches.record, c.fileSize), c.valid);
        if (c.valid) {
            EXPECT_FALSE(engine::IsUndoRecord(stretches.record, c.fileSize + 1));
        }
    }
}

} // namespace
} // namespace enginetest
