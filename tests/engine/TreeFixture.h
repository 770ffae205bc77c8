#pragma once
// Directory trees for engine tests: a private scratch directory, files made
// from text or seeded random bytes, and snapshots that compare whole trees.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace enginetest {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const fs::path& path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

// Paths from and to UTF-8 text, whatever the system's code page.
fs::path PathOfUtf8(const std::string& text);
std::string Utf8Of(const fs::path& path);

void WriteFile(const fs::path& path, const std::string& content);
std::string ReadFile(const fs::path& path);

// `size` bytes from a generator seeded with `seed`.
std::string RandomBytes(std::size_t size, uint32_t seed);
inline std::string Text(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Every file (with its content) and directory (as "<dir>") under `root`.
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const fs::path& root);

void CopyTree(const fs::path& from, const fs::path& to);

// An old and a new tree that differ in every way a patch can express: a
// changed binary file, a large one with small edits, an emptied one, added
// files (one empty, one in a new nested folder with blanks in its name), a
// removed file and folder, and an unchanged file.
void MakeSampleTrees(const fs::path& oldRoot, const fs::path& newRoot);

} // namespace enginetest
