// Failures and crashes at every file-system operation of an apply run.
#include "EngineTestSupport.h"
#include "delta/GzipSamples.h"
#include "engine/WorkFiles.h"
#include "engine/fs/testing/FaultyFileSystem.h"

#include <functional>
#include <ostream>

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace enginetest {
namespace {

struct Trees {
    const char* name;
    void (*make)(const fs::path&, const fs::path&);
};

// Small files of every kind made in memory ahead of the run (together past
// what makes that worth its threads), one through its deflate form.
void MakeSmallFilesMadeAhead(const fs::path& oldRoot, const fs::path& newRoot) {
    MakeSmallTrees(oldRoot, newRoot);
    WriteFile(oldRoot / "data/table.bin", RandomBytes(30000, 33));
    WriteFile(newRoot / "data/table.bin", RandomBytes(30000, 33) + "more rows");
    WriteFile(newRoot / "data/fresh.bin", RandomBytes(12000, 34));
    WriteFile(oldRoot / "doc/changelog.gz", Text(delta::test::Gzip(delta::test::Changelog(60), 9)));
    WriteFile(newRoot / "doc/changelog.gz", Text(delta::test::Gzip(delta::test::Changelog(61), 9)));
}

void PrintTo(const Trees& trees, std::ostream* out) {
    *out << trees.name;
}

// Small files of every kind of change; the same with a large file changed in
// a few bytes, which is updated where it is, or with copies of a program
// made from the first one written.
class CrashTest : public PatchedProduct, public ::testing::WithParamInterface<Trees> {
protected:
    void SetUp() override { makeTrees(GetParam().make); }

    // The operations of one undisturbed run.
    uint64_t countOperations() {
        engine::FaultyFileSystem counting(engine::SystemFileSystem());
        RecordingListener events;
        EXPECT_TRUE(Apply(counting, product, patch, events).ok());
        resetProduct();
        return counting.operations();
    }

    void expectNextRunFinishes(const std::string& what) {
        engine::Outcome outcome = Apply(product, patch);
        EXPECT_TRUE(outcome.ok()) << what << ": " << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), newSnapshot) << what;
    }
};

// A failed operation either ends a run that restored the product exactly, or
// (past the commit) one the next run completes.
TEST_P(CrashTest, AFailureAtAnyOperationRestoresTheProduct) {
    const uint64_t total = countOperations();
    ASSERT_GT(total, 20u);
    struct Fault {
        engine::FsError error;
        int32_t result;
    };
    for (Fault fault : {Fault{engine::FsError::noSpace, PATCH_RESULT_DISK_FULL},
                        Fault{engine::FsError::inUse, PATCH_RESULT_FILE_IN_USE},
                        Fault{engine::FsError::io, PATCH_RESULT_IO_ERROR}}) {
        for (uint64_t n = 1; n <= total; ++n) {
            std::string what = std::string(engine::FsErrorText(fault.error)) + " at operation " +
                               std::to_string(n);
            resetProduct();
            engine::FaultyFileSystem faulty(engine::SystemFileSystem());
            faulty.failAt(n, fault.error);
            RecordingListener events;
            engine::Outcome outcome = Apply(faulty, product, patch, events);
            if (outcome.ok()) {
                EXPECT_EQ(TakeSnapshot(product), newSnapshot) << what;
            } else if (outcome.result == PATCH_RESULT_NOT_RECOVERED) {
                expectNextRunFinishes(what);
            } else {
                // The patch file cannot be read: reported as invalid, as the program expects;
                // the run lock taken by another: reported as a run in progress.
                if (outcome.result != PATCH_RESULT_INVALID_PATCH &&
                    outcome.result != PATCH_RESULT_RUN_IN_PROGRESS) {
                    EXPECT_EQ(outcome.result, fault.result) << what << ": " << outcome.message;
                }
                EXPECT_EQ(TakeSnapshot(product), oldSnapshot) << what << ": " << outcome.message;
            }
        }
    }
}

// A crash leaves the disk as it was at that operation; the next run recovers
// first and then ends at the new version.
TEST_P(CrashTest, ACrashAtAnyOperationIsRecoveredByTheNextRun) {
    const uint64_t total = countOperations();
    for (uint64_t n = 1; n <= total; ++n) {
        resetProduct();
        engine::FaultyFileSystem crashing(engine::SystemFileSystem());
        crashing.crashAt(n);
        RecordingListener events;
        Apply(crashing, product, patch, events);
        expectNextRunFinishes("crash at operation " + std::to_string(n));
    }
}

// A crash while a backup is cut down for its removal leaves the run's own
// file shorter under its name; the next run knows it by its identity and
// removes it. What else is found at that name is not the run's and stays.
TEST_P(CrashTest, ABackupCutShortByACrashIsRemovedByTheNextRunAndNothingElseIs) {
    const fs::path backup = product / "app.exe.~ztrold";
    const fs::path secondName = scratch.path() / "second name";
    const std::string planted = "not the run's backup";
    struct Case {
        const char* name;
        std::function<void()> change;
        bool removed;
    };
    const Case cases[] = {
        {"cut short in place", [&] { fs::resize_file(backup, 1000); }, true},
        {"another file put at its name",
         [&] {
             WriteFile(product / "elsewhere", planted);
             fs::rename(product / "elsewhere", backup);
         },
         false},
        {"other bytes of the old size", [&] { WriteFile(backup, RandomBytes(3000, 99)); }, false},
        {"cut short with a second name",
         [&] {
             fs::create_hard_link(backup, secondName);
             fs::resize_file(backup, 1000);
         },
         false},
    };
    bool backupDiscarded = false;
    {
        engine::FaultyFileSystem counting(engine::SystemFileSystem());
        counting.observe([&](const engine::FsOperation& op) {
            if (op.name == "discard" && fs::path(op.path) == backup)
                backupDiscarded = true;
        });
        RecordingListener events;
        ASSERT_TRUE(Apply(counting, product, patch, events).ok());
        ASSERT_TRUE(backupDiscarded);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetProduct();
        fs::remove(secondName);
        engine::FaultyFileSystem crashing(engine::SystemFileSystem());
        // Backups are removed several at once: the crash comes at the first
        // removal, whichever file it is.
        crashing.crashAtFirst("discard");
        RecordingListener events;
        Apply(crashing, product, patch, events);
        ASSERT_TRUE(fs::exists(product / engine::kJournalName));
        c.change();
        const std::string left = ReadFile(backup);

        engine::Outcome outcome = Apply(product, patch);
        EXPECT_TRUE(outcome.ok()) << outcome.message;
        Snapshot expected = newSnapshot;
        if (!c.removed)
            expected["app.exe.~ztrold"] = left;
        EXPECT_EQ(TakeSnapshot(product), expected);
    }
}

#if !defined(_WIN32)
// The same with a real process killed at each operation.
TEST_P(CrashTest, AKilledProcessIsRecoveredByTheNextRun) {
    const uint64_t total = countOperations();
    for (uint64_t n = 1; n <= total; ++n) {
        resetProduct();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            engine::FaultyFileSystem killing(engine::SystemFileSystem());
            killing.crashAt(n);
            killing.onCrash([] { kill(getpid(), SIGKILL); });
            RecordingListener events;
            Apply(killing, product, patch, events);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << n;
        expectNextRunFinishes("killed at operation " + std::to_string(n));
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Products, CrashTest,
    ::testing::Values(Trees{"small_files", MakeSmallTrees},
                      Trees{"small_files_made_ahead", MakeSmallFilesMadeAhead},
                      Trees{"a_file_updated_in_place", MakeTreesWithAnUpdateInPlace},
                      Trees{"files_made_from_another", MakeTreesWithCopies}),
    [](const ::testing::TestParamInfo<Trees>& trees) { return std::string(trees.param.name); });

} // namespace
} // namespace enginetest
