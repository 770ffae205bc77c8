#include "TreeFixture.h"

#include <algorithm>
#include <fstream>
#include <random>

namespace enginetest {

ScratchDir::ScratchDir() {
    static int counter = 0;
    std::random_device random;
    path_ = fs::temp_directory_path() /
            ("ztr-engine-test-" + std::to_string(random()) + "-" + std::to_string(++counter));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string content(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

std::string RandomBytes(std::size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        auto word = static_cast<uint32_t>(generator());
        for (std::size_t j = i; j < std::min(size, i + 4); ++j, word >>= 8)
            bytes[j] = static_cast<char>(word & 0xFF);
    }
    return bytes;
}

Snapshot TakeSnapshot(const fs::path& root) {
    Snapshot snapshot;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).generic_string();
        snapshot[relative] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
    }
    return snapshot;
}

// By hand: MinGW's fs::copy refuses existing targets even when told to overwrite.
void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    for (const auto& entry : fs::recursive_directory_iterator(from)) {
        fs::path target = to / fs::relative(entry.path(), from);
        if (entry.is_directory())
            fs::create_directories(target);
        else
            WriteFile(target, ReadFile(entry.path()));
    }
}

void MakeSampleTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    std::string large = RandomBytes(3 << 20, 7);
    std::string largeEdited = large;
    for (std::size_t at : {std::size_t{100}, std::size_t{1} << 20, large.size() - 10})
        largeEdited.replace(at, 5, "EDIT!");
    largeEdited += RandomBytes(4096, 8);

    WriteFile(oldRoot / "Quorlind.exe", RandomBytes(70000, 1));
    WriteFile(newRoot / "Quorlind.exe", RandomBytes(30000, 1) + RandomBytes(45000, 2));
    WriteFile(oldRoot / "maps/world.dat", large);
    WriteFile(newRoot / "maps/world.dat", largeEdited);
    WriteFile(oldRoot / "maps/emptied.txt", "this text goes away");
    WriteFile(newRoot / "maps/emptied.txt", "");
    WriteFile(oldRoot / "readme.txt", "unchanged\n");
    WriteFile(newRoot / "readme.txt", "unchanged\n");
    WriteFile(oldRoot / "old stuff/legacy.dll", RandomBytes(5000, 3));
    WriteFile(oldRoot / "old stuff/deeper/notes.txt", "old notes");
    WriteFile(oldRoot / "obsolete.cfg", "x=1\n");
    WriteFile(newRoot / "new.flag", "");
    WriteFile(newRoot / "Route Planner/data sets/region one.bin", RandomBytes(20000, 4));
}

} // namespace enginetest
