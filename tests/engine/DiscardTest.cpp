// Discarding a file of the engine's own: a backend may cut a large one down
// before it goes, which must never reach the bytes another name shows.
#include "TreeFixture.h"
#include "engine/fs/FileSystem.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace enginetest {
namespace {

// The shift by 20 multiplies by 1,048,576, so the file is 209,715,200 bytes long.
constexpr uint64_t kLargeSize = uint64_t{200} << 20;
const std::string kTail = "the last bytes";

// Gives a file its full size while writing only its last 14 bytes; everything before them reads as
// zeros. The empty file has to be created first, since resize_file needs an existing one.
void MakeLargeFile(const fs::path& path) {
    { std::ofstream create(path, std::ios::binary); }
    fs::resize_file(path, kLargeSize);
    // Opening for input as well as output keeps the length just set; output alone would truncate
    // the file to nothing.
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(kLargeSize - kTail.size()));
    out.write(kTail.data(), static_cast<std::streamsize>(kTail.size()));
}

std::string TailOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kLargeSize - kTail.size()));
    std::string tail(kTail.size(), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return tail;
}

// Each case gets its own scratch directory, so nothing of one discard is left for the next.
TEST(DiscardTest, ALargeFileGoesAndASecondNameOfItKeepsEveryByte) {
    struct Case {
        const char* name;
        bool secondName;
        bool readOnly;
    };
    for (Case c : {Case{"one name", false, false}, Case{"read-only", false, true},
                   Case{"a second name", true, false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::path file = dir.path() / "big.bin.~ztrold";
        fs::path other = dir.path() / "other name";
        MakeLargeFile(file);
        // A hard link shares the same data, so cutting the file down under one name would show
        // under the other.
        if (c.secondName)
            fs::create_hard_link(file, other);
        if (c.readOnly)
            fs::permissions(
                file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                fs::perm_options::remove);
        std::unique_ptr<engine::DirectoryTree> tree;
        ASSERT_EQ(engine::SystemFileSystem().openTree(dir.str(), tree), engine::FsError::none);
        EXPECT_EQ(tree->discard(engine::JoinPath(dir.str(), "big.bin.~ztrold")),
                  engine::FsError::none);
        EXPECT_FALSE(fs::exists(file));
        if (c.secondName) {
            // The size would reveal a cut, and the tail a file cut and then extended again, which
            // would end in zeros.
            EXPECT_EQ(fs::file_size(other), kLargeSize);
            EXPECT_EQ(TailOf(other), kTail);
        }
    }
}

} // namespace
} // namespace enginetest
