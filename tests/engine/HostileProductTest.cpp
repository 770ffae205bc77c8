// What others leave in the product directory or do to it while a run works:
// links and hard links at the engine's own names, forged journals, a second
// run, a folder swapped for a link, an edit after the survey. Nothing outside
// the product may change, and nothing inside may be lost.
#include "EngineTestSupport.h"
#include "engine/FileDigest.h"
#include "engine/Journal.h"
#include "engine/WorkFiles.h"
#include "engine/fs/testing/FaultyFileSystem.h"

#include <cstdlib>
#include <fstream>
#include <functional>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace enginetest {
namespace {

// Every entry under `root` without following links: a link shows as its
// target, a directory as "<dir>", a file as its content.
Snapshot Listing(const fs::path& root) {
    Snapshot listing;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        std::string relative = fs::relative(it->path(), root).generic_string();
        if (it->is_symlink())
            listing[relative] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            listing[relative] = "<dir>";
        else
            listing[relative] = ReadFile(it->path());
    }
    return listing;
}

engine::Digest DigestOf(const std::string& bytes) {
    return engine::DigestOfBytes(bytes.data(), bytes.size());
}

// Appends `text` to `file` as another program would; whether it could. On
// Windows through a stream of this process, which the system's sharing rules
// treat as they treat another process's.
bool AppendByAnotherProgram(const fs::path& file, const std::string& text) {
#if defined(_WIN32)
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out)
        return false;
    out << text;
    out.close();
    return !out.fail();
#else
    std::string command = "printf '%s' '" + text + "' >> '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
#endif
}

class HostileProductTest : public PatchedProduct {
protected:
    void SetUp() override {
        makeTrees(MakeSmallTrees);
        WriteFile(outside.path() / "victim.txt", "outside content");
        WriteFile(outside.path() / "dir/victim.txt", "outside content");
    }

    // Runs with `system` and checks that nothing outside changed.
    engine::Outcome applyWatched(engine::FileSystem& system) {
        Snapshot before = Listing(outside.path());
        RecordingListener events;
        engine::Outcome outcome = Apply(system, product, patch, events);
        EXPECT_EQ(Listing(outside.path()), before) << outcome.message;
        return outcome;
    }
    engine::Outcome applyWatched() { return applyWatched(engine::SystemFileSystem()); }

    void writeJournal(engine::JournalPhase phase, std::vector<engine::JournalEntry> entries) {
        engine::Journal journal;
        journal.phase = phase;
        journal.entries = std::move(entries);
        ASSERT_EQ(engine::WriteJournal(engine::SystemFileSystem(), product.string(), journal),
                  engine::FsError::none);
    }

public:
    ScratchDir outside;
};

enum class Plant { file, directory, link, danglingLink, hardLink };

const char* PlantName(Plant plant) {
    switch (plant) {
    case Plant::file:
        return "a stale file";
    case Plant::directory:
        return "a directory";
    case Plant::link:
        return "a link to an outside file";
    case Plant::danglingLink:
        return "a dangling link to outside";
    case Plant::hardLink:
        break;
    }
    return "a hard link to an outside file";
}

// Whatever holds one of the engine's names beside a file to patch was not
// made by this run: the survey refuses before the first write, naming it.
TEST_F(HostileProductTest, SomethingAtAnEngineNameIsRefusedBeforeTheFirstWrite) {
    const char* names[] = {"app.exe.~ztrnew", "app.exe.~ztrold", "fresh dir/new.txt.~ztrnew",
                           "gone/old.txt.~ztrold"};
    std::vector<Plant> plants = {Plant::file, Plant::directory};
#if !defined(_WIN32)
    plants.insert(plants.end(), {Plant::link, Plant::danglingLink, Plant::hardLink});
#endif
    for (const char* name : names) {
        for (Plant plant : plants) {
            SCOPED_TRACE(std::string(name) + ", " + PlantName(plant));
            resetProduct();
            fs::path at = product / name;
            fs::create_directories(at.parent_path());
            switch (plant) {
            case Plant::file:
                WriteFile(at, "stale");
                break;
            case Plant::directory:
                fs::create_directory(at);
                break;
            case Plant::link:
                fs::create_symlink(outside.path() / "victim.txt", at);
                break;
            case Plant::danglingLink:
                fs::create_symlink(outside.path() / "created-by-the-run", at);
                break;
            case Plant::hardLink:
                fs::create_hard_link(outside.path() / "victim.txt", at);
                break;
            }
            Snapshot before = Listing(product);
            engine::Outcome outcome = applyWatched();
            EXPECT_EQ(outcome.result, PATCH_RESULT_WORK_FILE_IN_WAY) << outcome.message;
            EXPECT_NE(outcome.message.find(name), std::string::npos) << outcome.message;
            EXPECT_EQ(Listing(product), before);
            EXPECT_FALSE(fs::exists(outside.path() / "created-by-the-run"));
        }
    }
    // Once it is gone, the patch applies.
    fs::remove_all(product);
    CopyTree(oldRoot, product);
    ASSERT_TRUE(applyWatched().ok());
    EXPECT_EQ(Listing(product), newSnapshot);
}

TEST_F(HostileProductTest, ADirectoryAtTheJournalsNameInWritingIsNotTouched) {
    fs::create_directory(product / engine::kJournalTempName);
    Snapshot before = Listing(product);
    engine::Outcome outcome = applyWatched();
    EXPECT_EQ(outcome.result, PATCH_RESULT_WORK_FILE_IN_WAY) << outcome.message;
    EXPECT_EQ(Listing(product), before);
}

// A journal anyone could have written: recovery acts only on what it checks.
TEST_F(HostileProductTest, AForgedJournalTouchesNothingItCannotCheck) {
    const std::string userDoc = "the user's own document";
    const std::string planted = "planted over app.exe";
    struct Case {
        const char* name;
        std::vector<engine::JournalEntry> entries;
        std::function<void(HostileProductTest&)> plant;
        bool linksNeeded;
    };
    const Case cases[] = {
        {"a product file listed as added",
         {{engine::ChangeKind::added, "user.doc", 0, {}, userDoc.size(), DigestOf("other")}},
         [&](HostileProductTest& t) { WriteFile(t.product / "user.doc", userDoc); },
         false},
        {"a planted backup over a product file",
         {{engine::ChangeKind::changed, "app.exe", planted.size(), DigestOf(planted), 1,
           DigestOf("x")}},
         [&](HostileProductTest& t) { WriteFile(t.product / "app.exe.~ztrold", planted); },
         false},
        {"entries behind a directory link",
         {{engine::ChangeKind::directoryAdded, "link/dir", 0, {}, 0, {}},
          {engine::ChangeKind::changed, "link/victim.txt", 15, DigestOf("outside content"), 0, {}},
          {engine::ChangeKind::added, "link/victim.txt", 0, {}, 15, DigestOf("outside content")},
          {engine::ChangeKind::removed,
           "link/dir/victim.txt",
           15,
           DigestOf("outside content"),
           0,
           {}},
          {engine::ChangeKind::directoryRemoved, "link/dir", 0, {}, 0, {}}},
         [&](HostileProductTest& t) {
             fs::create_directory_symlink(t.outside.path(), t.product / "link");
             WriteFile(t.outside.path() / "victim.txt.~ztrold", "outside content");
             WriteFile(t.outside.path() / "victim.txt.~ztrnew", "outside content");
         },
         true},
    };
    for (const Case& c : cases) {
#if defined(_WIN32)
        if (c.linksNeeded)
            continue;
#endif
        for (auto phase : {engine::JournalPhase::prepare, engine::JournalPhase::commit,
                           engine::JournalPhase::cleanup}) {
            SCOPED_TRACE(std::string(c.name) + ", phase " +
                         std::to_string(static_cast<int>(phase)));
            resetProduct();
            fs::remove(product / "link");
            c.plant(*this);
            writeJournal(phase, c.entries);
            Snapshot product0 = Listing(product);
            engine::Outcome outcome = applyWatched();
            if (fs::exists(product / "user.doc")) {
                EXPECT_EQ(ReadFile(product / "user.doc"), userDoc);
            }
            if (outcome.ok()) {
                EXPECT_EQ(ReadFile(product / "app.exe"), ReadFile(newRoot / "app.exe"));
            } else {
                // Not undone: said so, the journal kept, the product file as it was.
                EXPECT_EQ(outcome.result, PATCH_RESULT_NOT_RECOVERED) << outcome.message;
                EXPECT_TRUE(fs::exists(product / engine::kJournalName));
                EXPECT_EQ(ReadFile(product / "app.exe"), ReadFile(oldRoot / "app.exe"));
            }
            if (std::string(c.name) == "a planted backup over a product file" &&
                phase != engine::JournalPhase::cleanup) {
                EXPECT_EQ(outcome.result, PATCH_RESULT_NOT_RECOVERED);
                EXPECT_NE(outcome.message.find("app.exe"), std::string::npos);
            }
        }
    }
}

#if !defined(_WIN32)
// A step that fails does not stop the others: what can be undone is.
TEST_F(HostileProductTest, RollBackGoesOnPastAStepThatFails) {
    // An undisturbed run, to find its operations.
    uint64_t statBeforeLastRename = 0, lastRename = 0;
    {
        engine::FaultyFileSystem counting(engine::SystemFileSystem());
        counting.observe([&](const engine::FsOperation& op) {
            if (op.name == "rename" && engine::EndsWith(op.path, "gone/old.txt"))
                lastRename = op.number;
        });
        RecordingListener events;
        ASSERT_TRUE(Apply(counting, product, patch, events).ok());
        resetProduct();
        statBeforeLastRename = lastRename - 1;
    }
    // The commit fails at its last rename; undoing the added file then fails
    // too, since its folder no longer lets anything go.
    engine::FaultyFileSystem faulty(engine::SystemFileSystem());
    faulty.failAt(lastRename, engine::FsError::io);
    bool appendOnly = false;
    const std::string chattr = "chattr +a '" + (product / "fresh dir").string() + "' 2>/dev/null";
    faulty.observe([&](const engine::FsOperation& op) {
        if (op.number == statBeforeLastRename)
            appendOnly = std::system(chattr.c_str()) == 0;
    });
    RecordingListener events;
    engine::Outcome outcome = Apply(faulty, product, patch, events);
    if (!appendOnly) {
        GTEST_SKIP() << "chattr +a is not permitted here";
    }
    std::system(("chattr -a '" + (product / "fresh dir").string() + "'").c_str());
    EXPECT_EQ(outcome.result, PATCH_RESULT_NOT_RECOVERED) << outcome.message;
    EXPECT_NE(outcome.message.find("new.txt"), std::string::npos) << outcome.message;
    // The step after the failed one was done all the same.
    EXPECT_EQ(ReadFile(product / "app.exe"), ReadFile(oldRoot / "app.exe"));
    EXPECT_FALSE(fs::exists(product / "app.exe.~ztrold"));
    // The next run undoes the rest, then applies.
    ASSERT_TRUE(Apply(product, patch).ok());
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}
#endif

// Another program edits a file the run has checked: on POSIX the run sees it
// before the commit and leaves everything as it was, edit included; Windows
// keeps every checked file from being opened for writing until the run ends.
TEST_F(HostileProductTest, AFileEditedAfterTheSurveyIsNotOverwritten) {
    struct Case {
        const char* moment; // the first operation of that name on a product file
        const char* file;
    };
    // While its new version is written from it, and just before the commit.
    for (Case c : {Case{"create", "app.exe"}, Case{"rename", "gone/old.txt"}}) {
        SCOPED_TRACE(c.file);
        resetProduct();
        engine::FaultyFileSystem system(engine::SystemFileSystem());
        bool tried = false, edited = false;
        system.observe([&](const engine::FsOperation& op) {
            if (!tried && op.name == c.moment && op.path.find("~ztrpatch") == std::string::npos) {
                tried = true;
                edited = AppendByAnotherProgram(product / c.file, ", edited by the user");
            }
        });
        RecordingListener events;
        engine::Outcome outcome = Apply(system, product, patch, events);
        ASSERT_TRUE(tried);
#if defined(_WIN32)
        EXPECT_FALSE(edited);
        EXPECT_TRUE(outcome.ok()) << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), newSnapshot);
#else
        ASSERT_TRUE(edited);
        Snapshot expected = oldSnapshot;
        expected[c.file] += ", edited by the user";
        EXPECT_EQ(outcome.result, PATCH_RESULT_WRONG_VERSION) << outcome.message;
        EXPECT_NE(outcome.message.find(c.file), std::string::npos) << outcome.message;
        EXPECT_EQ(TakeSnapshot(product), expected);
#endif
    }
}

// Another program renames a checked file away and puts another of its size in
// its place while the run reads it to write the new version: the file moved
// away and the one put in its place both stay as that program left them.
TEST_F(HostileProductTest, AFileReplacedAfterTheSurveyIsNotOverwritten) {
    const fs::path target = product / "app.exe";
    const std::string replacement(oldSnapshot["app.exe"].size(), 'r');
    engine::FaultyFileSystem system(engine::SystemFileSystem());
    int opened = 0;
    system.observe([&](const engine::FsOperation& op) {
        // The survey's reading gives the digest, the second is the decoder's.
        if (op.name == "openRead" && fs::path(op.path) == target && ++opened == 2) {
            fs::rename(target, product / "app-moved.exe");
            WriteFile(target, replacement);
        }
    });
    RecordingListener events;
    engine::Outcome outcome = Apply(system, product, patch, events);
    ASSERT_EQ(opened, 2);
    EXPECT_EQ(outcome.result, PATCH_RESULT_WRONG_VERSION) << outcome.message;
    EXPECT_NE(outcome.message.find("app.exe"), std::string::npos) << outcome.message;
    Snapshot expected = oldSnapshot;
    expected["app-moved.exe"] = expected["app.exe"];
    expected["app.exe"] = replacement;
    EXPECT_EQ(TakeSnapshot(product), expected);
}

TEST_F(HostileProductTest, ASecondRunWhileOneHoldsTheLockTouchesNothing) {
    std::unique_ptr<engine::DirectoryTree> first;
    ASSERT_EQ(engine::SystemFileSystem().openTree(product.string(), first), engine::FsError::none);
    ASSERT_EQ(first->lock(), engine::FsError::none);
    engine::Outcome outcome = applyWatched();
    EXPECT_EQ(outcome.result, PATCH_RESULT_RUN_IN_PROGRESS) << outcome.message;
    first.reset(); // Windows: a lock file, gone with the lock
    EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
    EXPECT_TRUE(applyWatched().ok());
}

// Every rename is on disk before the journal that lets the backups go is put
// in place (a crash after it finishes the run, deleting them).
TEST_F(HostileProductTest, RenamesAreMadeDurableBeforeAnyBackupIsDeleted) {
    engine::FaultyFileSystem recording(engine::SystemFileSystem());
    std::vector<engine::FsOperation> operations;
    recording.observe([&](const engine::FsOperation& op) { operations.push_back(op); });
    RecordingListener events;
    ASSERT_TRUE(Apply(recording, product, patch, events).ok());

    auto isJournalRename = [](auto& op) {
        return op.name == "rename" && op.to.find(engine::kJournalName) != std::string::npos;
    };
    auto firstBackupRemoval = std::find_if(operations.begin(), operations.end(), [](auto& op) {
        return (op.name == "remove" || op.name == "discard") &&
               engine::EndsWith(op.path, engine::kBackupSuffix);
    });
    ASSERT_NE(firstBackupRemoval, operations.end());
    auto cleanupJournal = std::find_if(std::make_reverse_iterator(firstBackupRemoval),
                                       operations.rend(), isJournalRename)
                              .base();
    ASSERT_NE(cleanupJournal, operations.begin());
    --cleanupJournal;
    std::size_t renames = 0;
    for (auto it = operations.begin(); it != cleanupJournal; ++it) {
        if (it->name != "rename" || isJournalRename(*it))
            continue;
        ++renames;
        std::string directory = engine::ParentPath(it->to);
        SCOPED_TRACE(it->to);
        EXPECT_TRUE(std::any_of(it + 1, cleanupJournal, [&](auto& later) {
            return later.name == "syncDirectory" && later.path == directory;
        }));
    }
    EXPECT_EQ(renames, 4u); // two backups made, two new versions put in place
}

TEST_F(HostileProductTest, AFolderSwappedForALinkDuringTheRunLeadsNowhere) {
    // Moments: as the new versions are written, and as the commit begins.
    for (const char* moment : {"makeDirectory", "rename"}) {
        SCOPED_TRACE(moment);
        resetProduct();
        fs::remove_all(outside.path() / "gone");
        CopyTree(product / "gone", outside.path() / "gone");
        engine::FaultyFileSystem system(engine::SystemFileSystem());
        bool tried = false;
        std::error_code moved;
        system.observe([&](const engine::FsOperation& op) {
            if (tried || op.name != moment)
                return;
            tried = true;
            fs::rename(product / "gone", scratch.path() / (std::string("away at ") + moment),
                       moved);
            if (!moved)
                fs::create_directory_symlink(outside.path() / "gone", product / "gone");
        });
        engine::Outcome outcome = applyWatched(system);
        ASSERT_TRUE(tried);
        EXPECT_EQ(ReadFile(outside.path() / "gone/old.txt"), "old");
#if defined(_WIN32)
        // The run holds the folders it checked: none can be moved away.
        EXPECT_TRUE(moved);
        EXPECT_TRUE(outcome.ok()) << outcome.message;
#else
        EXPECT_FALSE(moved);
        EXPECT_FALSE(outcome.ok());
#endif
    }
}

#if !defined(_WIN32)
TEST_F(HostileProductTest, TwoRunsStartedTogetherNeverMixTheirWork) {
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        resetProduct();
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        pid_t children[2];
        for (pid_t& child : children) {
            child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                char byte;
                ::close(go[1]);
                if (::read(go[0], &byte, 1) != 0)
                    _exit(100);
                _exit(Apply(product, patch).result);
            }
        }
        ::close(go[0]);
        ::close(go[1]); // both start now
        int results[2];
        for (int i = 0; i < 2; ++i) {
            int status = 0;
            ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
            ASSERT_TRUE(WIFEXITED(status));
            results[i] = WEXITSTATUS(status);
            EXPECT_TRUE(results[i] == PATCH_RESULT_OK || results[i] == PATCH_RESULT_RUN_IN_PROGRESS)
                << results[i];
        }
        EXPECT_TRUE(results[0] == PATCH_RESULT_OK || results[1] == PATCH_RESULT_OK);
        EXPECT_EQ(TakeSnapshot(product), newSnapshot);
    }
}

TEST_F(HostileProductTest, AFifoGivenAsThePatchIsRefusedWithoutWaiting) {
    fs::path fifo = scratch.path() / "fifo.rtp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RecordingListener events;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, fifo, events);
    EXPECT_EQ(outcome.result, PATCH_RESULT_INVALID_PATCH) << outcome.message;
    engine::Patch parsed;
    EXPECT_EQ(engine::LoadPatch(engine::SystemFileSystem(), fifo.string(), parsed).result,
              PATCH_RESULT_INVALID_PATCH);
    EXPECT_EQ(TakeSnapshot(product), oldSnapshot);
}
#endif

} // namespace
} // namespace enginetest
