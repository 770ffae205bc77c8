#pragma once
// Shared pieces of the engine tests: a listener that records events, and a
// product built from sample trees with its patch.
#include "TreeFixture.h"
#include "engine/Engine.h"
#include "engine/builder/PatchBuilder.h"

#include <gtest/gtest.h>

namespace enginetest {

struct RecordingListener : engine::ApplyListener {
    struct File {
        std::string path;
        std::vector<int32_t> progress;
    };
    std::vector<std::string> order; // "checked", "count", "start"
    bool checkedValid = false;
    int32_t count = -1;
    std::vector<File> files;
    std::vector<std::string> notes;

    void patchFileChecked(bool valid) override {
        order.push_back("checked");
        checkedValid = valid;
    }
    void fileCount(int32_t files_) override {
        order.push_back("count");
        count = files_;
    }
    void fileStarted(const std::string& path) override {
        order.push_back("start");
        files.push_back({path, {}});
    }
    void fileProgress(int32_t value) override {
        ASSERT_FALSE(files.empty()) << "progress before any file started";
        files.back().progress.push_back(value);
    }
    void note(const std::string& text) override { notes.push_back(text); }
};

inline engine::Outcome Build(const fs::path& oldRoot, const fs::path& newRoot,
                             const fs::path& patch) {
    engine::BuildListener quiet;
    engine::BuildSummary summary;
    return engine::BuildPatch(engine::SystemFileSystem(), oldRoot.string(), newRoot.string(),
                              patch.string(), quiet, summary);
}

inline engine::Outcome Apply(engine::FileSystem& system, const fs::path& product,
                             const fs::path& patch, engine::ApplyListener& listener) {
    return engine::ApplyPatch(system, product.string(), patch.string(), listener);
}

inline engine::Outcome Apply(const fs::path& product, const fs::path& patch) {
    RecordingListener listener;
    return Apply(engine::SystemFileSystem(), product, patch, listener);
}

// Old and new trees, the patch between them and a product at the old version.
class PatchedProduct : public ::testing::Test {
public:
    void makeTrees(void (*make)(const fs::path&, const fs::path&)) {
        make(oldRoot, newRoot);
        ASSERT_TRUE(Build(oldRoot, newRoot, patch).ok());
        oldSnapshot = TakeSnapshot(oldRoot);
        newSnapshot = TakeSnapshot(newRoot);
        resetProduct();
    }
    void resetProduct() {
        fs::remove_all(product);
        CopyTree(oldRoot, product);
    }
    // Builds through `system`, which changes `name` while the build reads
    // it: the build must fail naming it, and leave no patch.
    void expectBuildFailsAsChanged(engine::FileSystem& system, const std::string& name) {
        fs::remove(patch);
        engine::BuildListener quiet;
        engine::BuildSummary summary;
        engine::Outcome outcome = engine::BuildPatch(system, oldRoot.string(), newRoot.string(),
                                                     patch.string(), quiet, summary);
        EXPECT_FALSE(outcome.ok());
        EXPECT_NE(outcome.message.find(name + " changed while"), std::string::npos)
            << outcome.message;
        EXPECT_FALSE(fs::exists(patch));
    }

    ScratchDir scratch;
    fs::path oldRoot = scratch.path() / "old";
    fs::path newRoot = scratch.path() / "new";
    fs::path product = scratch.path() / "product";
    fs::path patch = scratch.path() / "update.rtp";
    Snapshot oldSnapshot, newSnapshot;
};

// The patch file `original` with the entry table of `changed` in place of
// its own and the same streams, sealed again so that the checks behind the
// digest are reached.
std::string WithTable(const std::string& original, const engine::Patch& changed);

// Writes `bytes` into the file at `offset`, as another program would;
// false where the system would not let it.
bool Overwrite(const fs::path& path, std::size_t offset, const std::string& bytes);

// A few small files in every kind of change, so that a run has few operations.
void MakeSmallTrees(const fs::path& oldRoot, const fs::path& newRoot);
// The same with data.pak, of 1.5 MiB, whose new version changes in a few
// bytes (updated where it is), or in a sixth of them (written anew).
void MakeTreesWithAnUpdateInPlace(const fs::path& oldRoot, const fs::path& newRoot);
void MakeTreesWithALargeChange(const fs::path& oldRoot, const fs::path& newRoot);
// Three copies of one program under bin/ with the same change; one copy is
// new. The others are made from the first one written.
void MakeCopiesTrees(const fs::path& oldRoot, const fs::path& newRoot);
// The small trees with those copies beside them.
void MakeTreesWithCopies(const fs::path& oldRoot, const fs::path& newRoot);

} // namespace enginetest
