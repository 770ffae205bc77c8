// One patch for several releases: each file is patched from the old version
// the product holds, whichever release it comes from; a file of no release
// stops the run before the first write; the same old content is stored once;
// verify names the release; failures and crashes still restore the product.
#include "EngineTestSupport.h"
#include "engine/ByteOrder.h"
#include "engine/FileDigest.h"
#include "engine/fs/testing/FaultyFileSystem.h"

namespace enginetest {
namespace {

// The order matters: a release's index here is its bit in the `releases` mask of a patch source,
// so 1.0 is bit 0 (value 1), 1.0.1 bit 1 (value 2) and 1.0.2 bit 2 (value 4). Tests that turn a
// mask back into a name rely on the patch being built in this order.
const std::vector<std::string> kReleases = {"1.0", "1.0.1", "1.0.2"};

// 1.0.1 has its own fix of the program and its own data file, 1.0.2 the
// same program as 1.0.1; a file only 1.0 has goes in 1.1, one that came with
// 1.0.1 stays, one is new in 1.1.
void MakeReleaseTrees(const fs::path& root) {
    const std::string program = RandomBytes(40000, 1);
    std::string fixed = program;
    // Six bytes replaced by six, so both old programs stay 40000 bytes long and differ in one
    // short stretch. That likeness is what lets the builder reach one through the other by a
    // bridge.
    fixed.replace(9000, 6, "fix101");
    std::string updated = program;
    updated.replace(20000, 4, "v1.1");
    // The 3000 inserted bytes are random and occur in no old version, so a delta to the new
    // program has to carry them. This keeps that delta much larger than the bridge between the two
    // old programs.
    updated.insert(30000, RandomBytes(3000, 2));
    for (const std::string& release : kReleases) {
        const fs::path tree = root / release;
        WriteFile(tree / "Quorlind.exe", release == "1.0" ? program : fixed);
        // 1.0.2 shares this file with 1.0 but its program with 1.0.1. No file is its own, so it
        // can be told from the others only by the combination.
        WriteFile(tree / "data/routes.dat", release == "1.0.1" ? "routes 1.0.1" : "routes 1.0");
        WriteFile(tree / "same.txt", "same everywhere");
    }
    WriteFile(root / "1.0/only-in-1.0.txt", "dropped in 1.1");
    WriteFile(root / "1.0/help.txt", "help 1.0"); // the others lack it, 1.1 has it changed
    WriteFile(root / "1.0.1/came-with-1.0.1.txt", "kept");
    const fs::path updatedTree = root / "1.1";
    WriteFile(updatedTree / "Quorlind.exe", updated);
    WriteFile(updatedTree / "data/routes.dat", "routes 1.1");
    WriteFile(updatedTree / "same.txt", "same everywhere");
    WriteFile(updatedTree / "came-with-1.0.1.txt", "kept");
    WriteFile(updatedTree / "new-in-1.1.txt", "fresh");
    WriteFile(updatedTree / "help.txt", "help 1.1");
}

// The order of `releases` becomes the order of the baselines and so decides their bits. The new
// version is always the tree 1.1 under `root`, which must exist before the call.
engine::Outcome BuildFor(const fs::path& root, const std::vector<std::string>& releases,
                         const fs::path& patch) {
    std::vector<engine::Baseline> baselines;
    for (const std::string& release : releases)
        baselines.push_back({release, (root / release).string()});
    engine::BuildListener quiet;
    engine::BuildSummary summary;
    return engine::BuildPatch(engine::SystemFileSystem(), baselines, (root / "1.1").string(),
                              patch.string(), quiet, summary);
}

// Expects the check itself to succeed for any product, also one that is mixed or of no known
// version: that finding is in the report, not in the outcome. EXPECT is used because ASSERT cannot
// be used in a function that returns a value.
engine::TreeReport Verify(const fs::path& product, const fs::path& patch) {
    engine::TreeReport report;
    EXPECT_TRUE(
        engine::VerifyTree(engine::SystemFileSystem(), product.string(), patch.string(), report)
            .ok());
    return report;
}

// The patch at `patch` with the entry table of `changed` (WithTable),
// written beside it.
fs::path RewriteTable(const fs::path& patch, const engine::Patch& changed) {
    // The name is fixed, so a second call in the same directory replaces the patch of the first.
    // Use each rewritten patch before making the next; the patch it came from stays as it was.
    const fs::path rewritten = patch.parent_path() / "rewritten.rtp";
    WriteFile(rewritten, WithTable(ReadFile(patch), changed));
    return rewritten;
}

// Returns a reference into `patch`, so a change through it changes that patch. A path that is not
// found gives the first entry, which means the patch must have at least one entry and callers must
// ask for a path the trees contain.
engine::PatchEntry& EntryAt(engine::Patch& patch, const std::string& path) {
    for (engine::PatchEntry& entry : patch.entries)
        if (entry.path == path)
            return entry;
    return patch.entries.front();
}

// The index of the entry's bridge source, which the builder must have made
// for two old versions 6 bytes apart.
std::size_t BridgeOf(const engine::PatchEntry& entry) {
    // Takes the first bridge in source order. Without one the test is marked as failed but goes on
    // with index 0, so the callers always get a valid index.
    for (std::size_t s = 0; s < entry.sourceCount(); ++s)
        if (entry.source(s).bridge)
            return s;
    ADD_FAILURE() << entry.path << " has no bridge";
    return 0;
}

// The writable counterpart of entry.source(s). The entry is itself its source 0 and the rest
// follow in otherSources, so s = 1 is otherSources[0]. Indexes such as bridgeTo count in this way
// too.
engine::PatchSource& SourceAt(engine::PatchEntry& entry, std::size_t s) {
    return s == 0 ? entry : entry.otherSources[s - 1];
}

class MultiBaselineTest : public ::testing::Test {
protected:
    // Every test builds its own trees and patch in its own scratch directory, so a test may change
    // them freely. The product is not installed here; a test does that before it applies or
    // verifies.
    void SetUp() override {
        MakeReleaseTrees(scratch.path());
        ASSERT_TRUE(BuildFor(scratch.path(), kReleases, patch).ok());
        newSnapshot = TakeSnapshot(scratch.path() / "1.1");
    }

    void installRelease(const std::string& release) {
        // Clearing first keeps files of an earlier install or run out of the new one. A product
        // directory that does not exist yet is no error for remove_all.
        fs::remove_all(product);
        CopyTree(scratch.path() / release, product);
    }

    // Must stay declared before `product` and `patch`, whose initialisers call scratch.path():
    // members are initialised in the order of declaration.
    ScratchDir scratch;
    fs::path product = scratch.path() / "product";
    fs::path patch = scratch.path() / "all.rtp";
    Snapshot newSnapshot;
};

TEST_F(MultiBaselineTest, EachReleaseIsNamedByVerifyAndBecomesTheNewVersion) {
    // Files the run writes; the removal of only-in-1.0.txt and the unchanged same.txt do not
    // count. From 1.0 they are the program, routes.dat, help.txt, came-with-1.0.1.txt and
    // new-in-1.1.txt, which makes 5. 1.0.1 already has came-with-1.0.1.txt, which makes 4, and
    // 1.0.2 lacks it again, which makes 5.
    const std::map<std::string, int32_t> filesWritten = {{"1.0", 5}, {"1.0.1", 4}, {"1.0.2", 5}};
    for (const std::string& release : kReleases) {
        SCOPED_TRACE(release);
        installRelease(release);
        engine::TreeReport before = Verify(product, patch);
        EXPECT_EQ(before.version, engine::TreeVersion::oldVersion);
        EXPECT_EQ(before.releases, std::vector<std::string>{release});

        RecordingListener events;
        engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, events);
        ASSERT_TRUE(outcome.ok()) << outcome.message;
        EXPECT_EQ(events.count, filesWritten.at(release));
        EXPECT_EQ(TakeSnapshot(product), newSnapshot);
        EXPECT_EQ(Verify(product, patch).version, engine::TreeVersion::newVersion);
    }
}

TEST_F(MultiBaselineTest, MixedProductIsPatchedFileByFile) {
    installRelease("1.0");
    // The product now holds the program of 1.0.1, routes.dat already in its new version and the
    // rest from 1.0, so no single release describes it.
    WriteFile(product / "Quorlind.exe", ReadFile(scratch.path() / "1.0.1/Quorlind.exe"));
    WriteFile(product / "data/routes.dat", ReadFile(scratch.path() / "1.1/data/routes.dat"));
    fs::remove(product / "only-in-1.0.txt"); // not needed by 1.1: no error

    engine::TreeReport report = Verify(product, patch);
    EXPECT_EQ(report.version, engine::TreeVersion::mixed);
    std::map<std::string, std::vector<std::string>> files;
    for (const engine::FileRelease& file : report.files)
        files[file.path] = file.releases;
    // Both releases are named because they hold the same program; the report cannot and need not
    // choose between them.
    EXPECT_EQ(files["Quorlind.exe"], (std::vector<std::string>{"1.0.1", "1.0.2"}));
    EXPECT_EQ(files["data/routes.dat"], std::vector<std::string>{}); // the new version
    // The product has no such file. Being absent counts as the old state of the releases that lack
    // it, so these two are named and 1.0.1 is not.
    EXPECT_EQ(files["came-with-1.0.1.txt"], (std::vector<std::string>{"1.0", "1.0.2"}));

    ASSERT_TRUE(Apply(product, patch).ok());
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

TEST_F(MultiBaselineTest, FileOfAnUnknownVersionStopsTheRunBeforeAnyWrite) {
    installRelease("1.0.1");
    // Matches neither an old version of this file nor the new one, while every other file is a
    // correct 1.0.1. One such file is enough to make the whole tree `neither`.
    WriteFile(product / "data/routes.dat", "routes 1.0.3");
    const Snapshot before = TakeSnapshot(product);

    engine::TreeReport report = Verify(product, patch);
    EXPECT_EQ(report.version, engine::TreeVersion::neither);
    ASSERT_EQ(report.differences.size(), 1u);
    EXPECT_NE(report.differences[0].find("data/routes.dat"), std::string::npos);

    engine::FaultyFileSystem counting(engine::SystemFileSystem());
    RecordingListener events;
    EXPECT_EQ(Apply(counting, product, patch, events).result, PATCH_RESULT_WRONG_VERSION);
    // No file was even started: the versions of all files are checked before the first is written,
    // so nothing has to be undone.
    EXPECT_TRUE(events.files.empty());
    EXPECT_EQ(TakeSnapshot(product), before);
}

TEST_F(MultiBaselineTest, OldContentSharedByTwoReleasesIsStoredOnce) {
    // 1.0.2 holds only old versions that 1.0 or 1.0.1 hold too.
    const fs::path twoReleases = scratch.path() / "two.rtp";
    ASSERT_TRUE(BuildFor(scratch.path(), {"1.0", "1.0.1"}, twoReleases).ok());
    // The third release may cost no more than its name in the list of baselines: one byte plus the
    // five characters of "1.0.2", 6 bytes in all. Any larger difference would mean that old
    // content was stored again.
    const uint64_t nameBytes = 1 + kReleases[2].size();
    EXPECT_EQ(fs::file_size(patch), fs::file_size(twoReleases) + nameBytes);

    engine::Patch parsed;
    ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), parsed).ok());
    EXPECT_EQ(parsed.baselines, kReleases);
    for (const engine::PatchEntry& entry : parsed.entries) {
        if (entry.path == "Quorlind.exe") {
            // Three releases but two different programs: 1.0 has its own, and 1.0.1 and 1.0.2
            // share a source.
            EXPECT_EQ(entry.sourceCount(), 2u);
        } else if (entry.path == "help.txt") { // changed in 1.0, added in the others
            // The help.txt of 1.0 is source 0. The releases without the file share source 1, which
            // is marked absent and stands for no old content.
            ASSERT_EQ(entry.sourceCount(), 2u);
            EXPECT_TRUE(entry.source(1).absent);
        } else if (entry.path == "came-with-1.0.1.txt") { // added where missing, done in 1.0.1
            EXPECT_EQ(entry.kind, engine::ChangeKind::added);
        } else if (entry.path == "only-in-1.0.txt") {
            EXPECT_EQ(entry.kind, engine::ChangeKind::removed);
        }
    }
}

TEST_F(MultiBaselineTest, OldVersionsThatDifferLittleShareOneDelta) {
    engine::Patch parsed;
    ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), parsed).ok());
    engine::PatchEntry& program = EntryAt(parsed, "Quorlind.exe");
    const std::size_t bridge = BridgeOf(program);
    const engine::PatchSource& to = program.source(program.source(bridge).bridgeTo);
    // The bridge ends at an old version with a delta of its own to the new one, so a bridged
    // product takes two steps: bridge first, then that shared delta.
    EXPECT_FALSE(to.bridge);
    // The bridge covers 6 changed bytes, the delta behind it at least the 3000 random ones, so a
    // factor of four leaves ample room for overhead in the streams.
    EXPECT_LT(program.source(bridge).streamLength * 4, to.streamLength);
}

// An old version the bridge does not lead to (here: the patch says another
// digest) is found before it is used; nothing is changed.
TEST_F(MultiBaselineTest, BridgeThatLeadsElsewhereIsRefusedWithTheProductUntouched) {
    engine::Patch good;
    ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), good).ok());
    engine::Patch bad = good;
    engine::PatchEntry& program = EntryAt(bad, "Quorlind.exe");
    const engine::PatchSource& bridged = program.source(BridgeOf(program));
    // Only the digest of the version the bridge leads to is altered. The installed program still
    // matches its own source, so the run accepts it and notices the mismatch when it has crossed
    // the bridge. Hence the result is BAD_RESULT and not WRONG_VERSION.
    SourceAt(program, bridged.bridgeTo).oldDigest[0] ^= 1;
    std::size_t release = 0;
    // Finds the lowest release in the mask. For 1.0.1 and 1.0.2 the mask is 2 + 4 = 6: bit 0 is
    // clear, bit 1 is set, so the index is 1 and the release 1.0.1. The loop ends because a source
    // belongs to at least one release.
    while (!(bridged.releases & (1u << release)))
        ++release;
    const fs::path badPatch = RewriteTable(patch, bad);
    installRelease(kReleases[release]);
    const Snapshot before = TakeSnapshot(product);

    engine::Outcome outcome = Apply(product, badPatch);
    EXPECT_EQ(outcome.result, PATCH_RESULT_BAD_RESULT) << outcome.message;
    EXPECT_NE(outcome.message.find("Quorlind.exe"), std::string::npos) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), before);
}

// Each release a rebuild of the next with one more stretch changed: the
// oldest reaches the newest's old version through the middle one's, and
// each release becomes the new version.
TEST(BridgeChainTest, OldestReleaseCrossesTwoBridgesAndEachReleaseBecomesTheNewVersion) {
    ScratchDir scratch;
    const fs::path root = scratch.path();
    std::string newest = RandomBytes(60000, 7);
    std::string middle = newest, oldest;
    // All versions keep 60000 bytes. `middle` differs from `newest` in one stretch of 3000 bytes,
    // `oldest` from `middle` in another, so `oldest` is 3000 bytes from `middle` but 6000 from
    // `newest`. The nearest neighbour is therefore the next release, which gives a chain and not
    // two bridges to the same version.
    middle.replace(10000, 3000, RandomBytes(3000, 8));
    oldest = middle;
    oldest.replace(30000, 3000, RandomBytes(3000, 9));
    std::string updated = newest;
    updated.replace(50000, 3000, RandomBytes(3000, 10));
    WriteFile(root / "1.0/map.bin", oldest);
    WriteFile(root / "1.1/map.bin", middle);
    WriteFile(root / "1.2/map.bin", newest);
    WriteFile(root / "2.0/map.bin", updated);
    std::vector<engine::Baseline> baselines;
    // Oldest first, so that the source indexes checked below, 0, 1 and 2, follow the releases.
    for (const char* release : {"1.0", "1.1", "1.2"})
        baselines.push_back({release, (root / release).string()});
    const fs::path patch = root / "all.rtp";
    engine::BuildListener quiet;
    engine::BuildSummary summary;
    ASSERT_TRUE(engine::BuildPatch(engine::SystemFileSystem(), baselines, (root / "2.0").string(),
                                   patch.string(), quiet, summary)
                    .ok());

    engine::Patch parsed;
    ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), parsed).ok());
    const engine::PatchEntry& map = parsed.entries.front();
    ASSERT_EQ(map.sourceCount(), 3u);
    // The expected chain is 0 to 1 to 2, and from 2 the ordinary delta to 2.0. The oldest product
    // crosses both bridges before it reaches that delta.
    EXPECT_TRUE(map.source(0).bridge);
    EXPECT_EQ(map.source(0).bridgeTo, 1u);
    EXPECT_TRUE(map.source(1).bridge);
    EXPECT_EQ(map.source(1).bridgeTo, 2u);
    EXPECT_FALSE(map.source(2).bridge);

    for (const engine::Baseline& baseline : baselines) {
        SCOPED_TRACE(baseline.name);
        const fs::path product = root / "product";
        fs::remove_all(product);
        CopyTree(baseline.directory, product);
        engine::Outcome outcome = Apply(product, patch);
        ASSERT_TRUE(outcome.ok()) << outcome.message;
        EXPECT_EQ(ReadFile(product / "map.bin"), updated);
    }
}

// The entry table of a sealed patch rewritten by hand; the reader must
// refuse what no builder writes.
TEST_F(MultiBaselineTest, ReaderRefusesSourcesThatDoNotFitTheBaselines) {
    engine::Patch good;
    ASSERT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), good).ok());
    auto program = [](engine::Patch& p) -> engine::PatchEntry& {
        return EntryAt(p, "Quorlind.exe");
    };
    // The program has two sources, so `bridge` is 0 or 1 and `1 - bridge` in the cases below is
    // the other one, the version the bridge leads to.
    const std::size_t bridge = BridgeOf(program(good));
    struct Case {
        const char* name;
        std::function<void(engine::Patch&)> change;
    };
    // Each change breaks one rule of the entry table and leaves the rest as the builder wrote it,
    // as far as the rule allows, so a refusal can be traced to that rule. The three baselines use
    // the bits 1, 2 and 4, which makes 8 the first bit that belongs to none.
    const Case cases[] = {
        {"no baselines", [](engine::Patch& p) { p.baselines.clear(); }},
        {"a baseline named twice", [](engine::Patch& p) { p.baselines[2] = p.baselines[0]; }},
        {"a control character in a name", [](engine::Patch& p) { p.baselines[1] = "1.0\n"; }},
        {"an empty name", [](engine::Patch& p) { p.baselines[1].clear(); }},
        {"a release bit beyond the baselines", [&](engine::Patch& p) { program(p).releases |= 8; }},
        {"a source of no release", [&](engine::Patch& p) { program(p).releases = 0; }},
        {"a release in two sources",
         [&](engine::Patch& p) { program(p).otherSources[0].releases |= program(p).releases; }},
        {"the same old content twice",
         [&](engine::Patch& p) {
             engine::PatchSource& other = program(p).otherSources[0];
             other.oldSize = program(p).oldSize;
             other.oldDigest = program(p).oldDigest;
         }},
        {"the new version as a source",
         [&](engine::Patch& p) {
             program(p).oldSize = program(p).newSize;
             program(p).oldDigest = program(p).newDigest;
         }},
        {"more sources than baselines",
         [&](engine::Patch& p) {
             engine::PatchSource extra = program(p).otherSources[0];
             // Another size makes this an old version different from the one it was copied from.
             // Pushed twice, it gives four sources for three baselines.
             extra.oldSize += 1;
             extra.releases = 4;
             extra.streamLength = 0;
             program(p).otherSources.push_back(extra);
             program(p).otherSources.push_back(extra);
         }},
        {"an absent source with an old digest",
         [&](engine::Patch& p) { program(p).otherSources[0].absent = true; }},
        {"a bridge to itself",
         [&](engine::Patch& p) {
             SourceAt(program(p), bridge).bridgeTo = static_cast<uint8_t>(bridge);
         }},
        {"a bridge to no source",
         [&](engine::Patch& p) { SourceAt(program(p), bridge).bridgeTo = 2; }},
        {"two bridges to each other",
         [&](engine::Patch& p) {
             SourceAt(program(p), 1 - bridge).bridge = true;
             SourceAt(program(p), 1 - bridge).bridgeTo = static_cast<uint8_t>(bridge);
         }},
        {"a bridge to an old version too large to hold",
         [&](engine::Patch& p) {
             // One byte over the limit, set on the source the bridge leads to, since that is the
             // version a run would have to hold.
             SourceAt(program(p), 1 - bridge).oldSize = engine::kMaxBridgedSize + 1;
         }},
        {"a bridge to an absent source",
         [&](engine::Patch& p) {
             // Source 0 of help.txt is the text of 1.0 and source 1 the absent one, so this bridge
             // would lead to a version without content. The next case turns the direction round: a
             // bridge that starts from nothing.
             engine::PatchEntry& help = EntryAt(p, "help.txt");
             help.bridge = true;
             help.bridgeTo = 1;
         }},
        {"a bridge from an absent source",
         [&](engine::Patch& p) {
             engine::PatchEntry& help = EntryAt(p, "help.txt");
             help.otherSources[0].bridge = true;
             help.otherSources[0].bridgeTo = 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that no change carries over into the next.
        engine::Patch bad = good;
        c.change(bad);
        const fs::path badPatch = RewriteTable(patch, bad);
        engine::Patch parsed;
        EXPECT_EQ(engine::LoadPatch(engine::SystemFileSystem(), badPatch.string(), parsed).result,
                  PATCH_RESULT_INVALID_PATCH);
    }
}

TEST_F(MultiBaselineTest, BuilderRefusesReleasesItCannotNameApart) {
    const fs::path out = scratch.path() / "refused.rtp";
    engine::BuildListener quiet;
    engine::BuildSummary summary;
    const std::string release = (scratch.path() / "1.0").string();
    const std::string updated = (scratch.path() / "1.1").string();
    // In turn: no release at all, the same name twice, an empty name, and a name with a control
    // character. The directories are valid throughout, so the refusal is due to the list or its
    // names.
    for (const std::vector<engine::Baseline>& baselines :
         {std::vector<engine::Baseline>{},
          std::vector<engine::Baseline>{{"1.0", release}, {"1.0", release}},
          std::vector<engine::Baseline>{{"", release}},
          std::vector<engine::Baseline>{{"tab\there", release}}}) {
        EXPECT_EQ(engine::BuildPatch(engine::SystemFileSystem(), baselines, updated, out.string(),
                                     quiet, summary)
                      .result,
                  PATCH_RESULT_BAD_ARGUMENTS);
        // A refused build must not leave a patch behind, not even an empty one.
        EXPECT_FALSE(fs::exists(out));
    }
}

// A mixed product, which needs a second source, an absent one, a first one
// and a bridge: the program of the release whose version of it is bridged.
class MixedRunTest : public MultiBaselineTest {
protected:
    // Starts from a full 1.0, so a run also has to remove only-in-1.0.txt and add the files 1.0
    // lacks. It clears the product first and can be called again after a run that failed or
    // crashed.
    void install() {
        installRelease("1.0");
        WriteFile(product / "Quorlind.exe",
                  ReadFile(scratch.path() / bridgedRelease() / "Quorlind.exe"));
        WriteFile(product / "data/routes.dat", ReadFile(scratch.path() / "1.0.1/data/routes.dat"));
        fs::remove(product / "help.txt");
    }

    // Which of the two programs is bridged is the builder's choice, so it is read from the patch
    // instead of being fixed here.
    std::string bridgedRelease() {
        engine::Patch parsed;
        EXPECT_TRUE(engine::LoadPatch(engine::SystemFileSystem(), patch.string(), parsed).ok());
        engine::PatchEntry& program = EntryAt(parsed, "Quorlind.exe");
        const uint32_t releases = program.source(BridgeOf(program)).releases;
        std::size_t release = 0;
        while (!(releases & (1u << release)))
            ++release;
        return kReleases[release];
    }

    // The operations of one undisturbed run.
    uint64_t countOperations() {
        // The run turns the product into the new version, so a caller that needs the mixed product
        // must call install() again afterwards.
        install();
        engine::FaultyFileSystem counting(engine::SystemFileSystem());
        RecordingListener quiet;
        EXPECT_TRUE(Apply(counting, product, patch, quiet).ok());
        return counting.operations();
    }
};

// A failed run leaves the product as it was, or the next run finishes it.
TEST_F(MixedRunTest, AFailureAtAnyOperationRestoresTheProduct) {
    const uint64_t total = countOperations();
    install();
    const Snapshot before = TakeSnapshot(product);
    // Operations are numbered from 1. Up to the failing one a run does the same as the undisturbed
    // run, so going up to `total` puts the failure at each of its operations once.
    for (uint64_t n = 1; n <= total; ++n) {
        const std::string what = "operation " + std::to_string(n);
        install();
        engine::FaultyFileSystem faulty(engine::SystemFileSystem());
        faulty.failAt(n, engine::FsError::io);
        RecordingListener events;
        engine::Outcome outcome = Apply(faulty, product, patch, events);
        // Two outcomes do not promise the old state. A run may succeed in spite of the failure, or
        // report that it could not restore the product; in both cases a further run without faults
        // must end at the new version.
        if (outcome.result == PATCH_RESULT_NOT_RECOVERED || outcome.ok()) {
            ASSERT_TRUE(Apply(product, patch).ok()) << what;
            EXPECT_EQ(TakeSnapshot(product), newSnapshot) << what;
        } else {
            // Any other failure must have been undone by the run itself, with no second run to
            // help.
            EXPECT_EQ(TakeSnapshot(product), before) << what << ": " << outcome.message;
        }
    }
}

// A crashed run is recovered by the next, which ends at the new version.
TEST_F(MixedRunTest, ACrashAtAnyOperationIsRecoveredByTheNextRun) {
    const uint64_t total = countOperations();
    for (uint64_t n = 1; n <= total; ++n) {
        install();
        engine::FaultyFileSystem crashing(engine::SystemFileSystem());
        crashing.crashAt(n);
        RecordingListener events;
        // The outcome of the crashed run is ignored on purpose: what counts is the state on disk
        // it leaves to the next run, which works on the real file system.
        Apply(crashing, product, patch, events);
        engine::Outcome next = Apply(product, patch);
        EXPECT_TRUE(next.ok()) << "crash at operation " << n << ": " << next.message;
        EXPECT_EQ(TakeSnapshot(product), newSnapshot) << "crash at operation " << n;
    }
}

} // namespace
} // namespace enginetest
