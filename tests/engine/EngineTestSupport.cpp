/*
 * Makes the pairs of old and new trees that tests build patches from, and alters finished patches
 * or other files. The small trees are the base that the larger pairs add their own files to, under
 * paths that do not clash. Tests rely on some of the sizes and names written here.
 */
#include "EngineTestSupport.h"

#include "engine/ByteOrder.h"
#include "engine/PatchFormat.h"

#include <fstream>

namespace enginetest {

// Keeps the streams of `original` and encodes them again with the table of `changed`. The table's
// size is read from the four bytes at offset 12, and the table is taken to end the file: in 1000
// bytes with a table of 200, the streams run from kHeaderSize up to 800. `original` must be a
// whole patch, as no bound is checked.
std::string WithTable(const std::string& original, const engine::Patch& changed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(original.data());
    const auto tableSize = static_cast<std::size_t>(engine::LoadLE(bytes + 12, 4));
    const std::vector<uint8_t> streams(bytes + engine::kHeaderSize,
                                       bytes + original.size() - tableSize);
    const std::vector<uint8_t> sealed = engine::EncodePatch(changed, streams);
    return {sealed.begin(), sealed.end()};
}

bool Overwrite(const fs::path& path, std::size_t offset, const std::string& bytes) {
    // Opening with both in and out keeps the present content and fails if the file is missing,
    // which the result then reports.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, because buffered bytes may fail to be written only now.
    file.close();
    return !file.fail();
}

// One file changed, one unchanged, one removed with its folder and one added in a new folder.
// CrashTest counts on the old app.exe having 3000 bytes.
void MakeSmallTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    WriteFile(oldRoot / "app.exe", RandomBytes(3000, 11));
    WriteFile(newRoot / "app.exe", RandomBytes(2000, 11) + "patched" + RandomBytes(900, 12));
    WriteFile(oldRoot / "same.txt", "same");
    WriteFile(newRoot / "same.txt", "same");
    WriteFile(oldRoot / "gone/old.txt", "old");
    WriteFile(newRoot / "fresh dir/new.txt", "new file");
}

void MakeCopiesTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    const std::string program = RandomBytes(200000, 7);
    std::string rebuilt = program;
    // Changes 40 single bytes, at 1000, 6000 and so on to 196000. The insertion below then moves
    // all from 50000 on by 30000, so the edit made at 51000 ends up at 81000.
    for (std::size_t at = 1000; at < rebuilt.size(); at += 5000)
        rebuilt[at] = static_cast<char>(rebuilt[at] + 1);
    rebuilt.insert(50000, RandomBytes(30000, 8));
    WriteFile(oldRoot / "bin/app.exe", program);
    WriteFile(oldRoot / "bin/app-net.exe", program + "net");
    WriteFile(newRoot / "bin/app.exe", rebuilt);
    WriteFile(newRoot / "bin/app-net.exe", rebuilt + "net");
    WriteFile(newRoot / "bin/app-safe.exe", rebuilt + "safe");
}

void MakeTreesWithCopies(const fs::path& oldRoot, const fs::path& newRoot) {
    MakeSmallTrees(oldRoot, newRoot);
    MakeCopiesTrees(oldRoot, newRoot);
}

namespace {

// The small trees and a file of 1.5 MiB, of which `changes` in the new version.
void MakeTreesWithALargeFile(const fs::path& oldRoot, const fs::path& newRoot,
                             void (*changes)(std::string&)) {
    MakeSmallTrees(oldRoot, newRoot);
    std::string data = RandomBytes(3u << 19, 21);
    WriteFile(oldRoot / "data.pak", data);
    // Edits the same string, so the old version must be on disk before this.
    changes(data);
    WriteFile(newRoot / "data.pak", data);
}

} // namespace

// Each replacement keeps the length, so only 17 bytes differ and none move.
void MakeTreesWithAnUpdateInPlace(const fs::path& oldRoot, const fs::path& newRoot) {
    MakeTreesWithALargeFile(oldRoot, newRoot, [](std::string& data) {
        data.replace(100, 4, "v2.1");
        // Across the pieces the file is compared and read back in.
        data.replace((1u << 20) - 5, 10, "0123456789");
        data.replace(data.size() - 3, 3, "end");
    });
}

// Replaces 256 KiB, a sixth of the file, from offset 200000 without changing its size.
void MakeTreesWithALargeChange(const fs::path& oldRoot, const fs::path& newRoot) {
    MakeTreesWithALargeFile(oldRoot, newRoot, [](std::string& data) {
        data.replace(200000, 256u << 10, RandomBytes(256u << 10, 22));
    });
}

} // namespace enginetest
