// Products whose names are not English and whose paths are long: the engine's
// names are UTF-8 whatever the system's code page, and no path the patch format
// allows is too long for the file system layer.
#include "EngineTestSupport.h"

namespace enginetest {
namespace {

// A name of the most UTF-16 units a Windows name may have, 255: ASCII, as
// Linux file systems (also under Wine) stop at 255 bytes. The engine's work
// files beside it cannot simply add their suffix.
std::string LongestName(char first) {
    return first + std::string(250, 'n') + ".dat";
}

// A path of `length` characters ending in `leaf`, through folders of 60.
std::string DeepPath(std::size_t length, const std::string& leaf) {
    std::string path;
    while (length - path.size() - leaf.size() > 60)
        path += std::string(59, 'd') + "/";
    return path + std::string(length - path.size() - leaf.size(), 'f') + leaf;
}

void MakeNamedTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    auto both = [&](const std::string& name, const std::string& oldText,
                    const std::string& newText) {
        WriteFile(oldRoot / PathOfUtf8(name), oldText);
        WriteFile(newRoot / PathOfUtf8(name), newText);
    };
    auto oldOnly = [&](const std::string& name) {
        WriteFile(oldRoot / PathOfUtf8(name), RandomBytes(3000, 5));
    };
    auto newOnly = [&](const std::string& name) {
        WriteFile(newRoot / PathOfUtf8(name), RandomBytes(2000, 6));
    };
    both("Zürich.dat", RandomBytes(9000, 1), RandomBytes(4000, 1) + RandomBytes(6000, 2));
    both("Français/élève été.txt", "leçon un", "leçon deux");
    both("Москва/улица.map", RandomBytes(5000, 3), RandomBytes(5000, 4));
    both("東京/地図.dat", "一", "二");
    both("𝄞 Musik.ogg", "old notes", "new notes");
    both(DeepPath(300, "three hundred.dat"), "a", "b");
    oldOnly("Ελληνικά/παλιό.txt");
    oldOnly("北京/旧文件.txt");
    oldOnly(DeepPath(600, "six hundred.dat"));
    newOnly("Ελληνικά/νέο.txt");
    newOnly("上海/新文件.txt");
    newOnly("Ærø/Øl.txt");
    newOnly(DeepPath(1000, "thousand.dat"));
    both(LongestName('C'), "short", "longer");
    both("longest/" + LongestName('D'), "in a folder", "in a folder, changed");
    oldOnly(LongestName('R'));
    newOnly(LongestName('A'));
}

class UnicodeNamesTest : public PatchedProduct {
protected:
    void SetUp() override { makeTrees(MakeNamedTrees); }
};

TEST_F(UnicodeNamesTest, ChangesAddsAndRemovesFilesAndFoldersOfEveryScript) {
    RecordingListener first;
    engine::Outcome outcome = Apply(engine::SystemFileSystem(), product, patch, first);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
    std::vector<std::string> started;
    for (const auto& file : first.files)
        started.push_back(file.path);
    EXPECT_NE(std::find(started.begin(), started.end(), "東京/地図.dat"), started.end());

    engine::TreeReport report;
    ASSERT_TRUE(
        engine::VerifyTree(engine::SystemFileSystem(), product.string(), patch.string(), report)
            .ok());
    EXPECT_EQ(report.version, engine::TreeVersion::newVersion);

    RecordingListener second;
    outcome = Apply(engine::SystemFileSystem(), product, patch, second);
    ASSERT_TRUE(outcome.ok()) << outcome.message;
    EXPECT_TRUE(second.files.empty());
    EXPECT_EQ(TakeSnapshot(product), newSnapshot);
}

} // namespace
} // namespace enginetest
