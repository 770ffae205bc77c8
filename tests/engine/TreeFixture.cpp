/*
 * Makes, reads, copies and removes the directory trees that the engine tests patch and compare.
 * Relative paths travel as UTF-8 text with forward slashes and become native paths only where a
 * file is touched. One recursive walk serves snapshots, copies and the fallback removal, which
 * rely on its parents-first order. File contents come from seeded generators, so two trees built
 * from the same seed share bytes. Failed listings and writes throw, so a test does not go on with
 * half a tree.
 */
#include "TreeFixture.h"

#include "engine/fs/FileSystem.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

namespace enginetest {

// Windows' C runtime stops at MAX_PATH unless the path carries the prefix that
// hands it to the system as it is.
static fs::path LongPathsAllowed(const fs::path& path) {
#ifdef _WIN32
    // The prefix also turns off Windows' own path clean-up, so the path must already be absolute
    // and use backslashes.
    return fs::path(L"\\\\?\\" + fs::absolute(path).make_preferred().wstring());
#else
    return path;
#endif
}

fs::path PathOfUtf8(const std::string& text) {
    // Going through u8string makes the path read the bytes as UTF-8; a plain narrow string would
    // be read in the ANSI code page on Windows.
    return fs::path(std::u8string(text.begin(), text.end())).make_preferred();
}

std::string Utf8Of(const fs::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Every entry below `root` with its path relative to it, parents first. Listed
// through the engine's file system: MinGW's directory iterator stops at
// MAX_PATH, and trees of long paths are among those the tests make.
static void Walk(const fs::path& root, const std::string& relative,
                 const std::function<void(const std::string&, bool)>& visit) {
    std::vector<engine::DirEntry> entries;
    // Joining an empty path to the root would add a trailing separator, so the root is used as it
    // is.
    fs::path directory = relative.empty() ? root : root / PathOfUtf8(relative);
    if (engine::SystemFileSystem().list(Utf8Of(directory), entries) != engine::FsError::none)
        throw std::runtime_error("cannot list " + Utf8Of(directory));
    for (const auto& entry : entries) {
        std::string path = relative.empty() ? entry.name : relative + "/" + entry.name;
        // A link is not followed down, but seen as what it points to.
        bool isDirectory =
            entry.kind == engine::NodeKind::directory ||
            (entry.kind == engine::NodeKind::symlink && fs::is_directory(root / PathOfUtf8(path)));
        // Visited before its contents: CopyTree needs a directory to exist first, and
        // RemoveLongTree gets children first by reversing the list.
        visit(path, isDirectory);
        // Tests the entry's own kind, not isDirectory, so a link to a parent directory cannot make
        // the walk endless.
        if (entry.kind == engine::NodeKind::directory)
            Walk(root, path, visit);
    }
}

// What the library's removal leaves: trees deeper than MAX_PATH on Windows.
static void RemoveLongTree(const fs::path& root) {
    // The paths are collected first, so nothing is deleted while a directory is still being
    // listed.
    std::vector<std::string> paths;
    Walk(root, "", [&](const std::string& path, bool) { paths.push_back(path); });
    engine::FileSystem& system = engine::SystemFileSystem();
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
        std::string full = Utf8Of(root / PathOfUtf8(*path));
        // The list does not keep the kind, so each path is tried as a file and then, if that
        // fails, as a directory.
        if (system.remove(full) != engine::FsError::none)
            system.removeDirectory(full);
    }
    // Walk reports only what lies below the root, so the root goes last and separately.
    system.removeDirectory(Utf8Of(root));
}

ScratchDir::ScratchDir() {
    static int counter = 0;
    std::random_device random;
    // The random number keeps test processes running side by side apart, the counter separates
    // several objects in one process.
    path_ = fs::temp_directory_path() /
            ("ztr-engine-test-" + std::to_string(random()) + "-" + std::to_string(++counter));
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    // RemoveLongTree can throw from Walk, and an exception leaving a destructor would end the
    // whole test program.
    try {
        if (fs::exists(path_, ignored))
            RemoveLongTree(path_);
    } catch (const std::exception&) {
        // Left behind in the temporary directory; the test's verdict stands.
    }
}

void WriteFile(const fs::path& path, const std::string& content) {
    fs::create_directories(LongPathsAllowed(path.parent_path()));
    std::ofstream out(LongPathsAllowed(path), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open, write or flush all leave the stream in a failed state, so this one check
    // covers them.
    if (!out.flush())
        throw std::runtime_error("cannot write " + Utf8Of(path));
}

std::string ReadFile(const fs::path& path) {
    // Opened at the end so that tellg gives the size; binary mode keeps line ends as they are, so
    // size and content agree.
    std::ifstream in(LongPathsAllowed(path), std::ios::binary | std::ios::ate);
    std::string content(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
}

std::string RandomBytes(std::size_t size, uint32_t seed) {
    // The standard fixes this generator's output, so a seed gives the same bytes on every
    // platform. A shorter result is a prefix of a longer one with the same seed, which the sample
    // trees use.
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        auto word = static_cast<uint32_t>(generator());
        // Takes each word's low byte first, whatever the machine's byte order. With size 6 the
        // second word gives only two bytes.
        for (std::size_t j = i; j < std::min(size, i + 4); ++j, word >>= 8)
            bytes[j] = static_cast<char>(word & 0xFF);
    }
    return bytes;
}

Snapshot TakeSnapshot(const fs::path& root) {
    Snapshot snapshot;
    Walk(root, "", [&](const std::string& path, bool isDirectory) {
        // Directories get a marker as content, so an empty directory that is missing or left over
        // also makes two snapshots differ.
        snapshot[path] = isDirectory ? "<dir>" : ReadFile(root / PathOfUtf8(path));
    });
    return snapshot;
}

// By hand: MinGW's fs::copy refuses existing targets even when told to overwrite.
void CopyTree(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    Walk(from, "", [&](const std::string& path, bool isDirectory) {
        if (isDirectory)
            fs::create_directories(LongPathsAllowed(to / PathOfUtf8(path)));
        else
            WriteFile(to / PathOfUtf8(path), ReadFile(from / PathOfUtf8(path)));
    });
}

void MakeSampleTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    std::string large = RandomBytes(3 << 20, 7);
    std::string largeEdited = large;
    // Edits near the start, at 1 MiB and 10 bytes before the end. Each replaces five bytes with
    // five, so nothing shifts and only the 4096 bytes added below change the length.
    for (std::size_t at : {std::size_t{100}, std::size_t{1} << 20, large.size() - 10})
        largeEdited.replace(at, 5, "EDIT!");
    largeEdited += RandomBytes(4096, 8);

    WriteFile(oldRoot / "Quorlind.exe", RandomBytes(70000, 1));
    // The first 30000 bytes equal the old file's, the other 45000 are new, so the file grows from
    // 70000 to 75000 bytes.
    WriteFile(newRoot / "Quorlind.exe", RandomBytes(30000, 1) + RandomBytes(45000, 2));
    WriteFile(oldRoot / "maps/world.dat", large);
    WriteFile(newRoot / "maps/world.dat", largeEdited);
    WriteFile(oldRoot / "maps/emptied.txt", "this text goes away");
    WriteFile(newRoot / "maps/emptied.txt", "");
    WriteFile(oldRoot / "readme.txt", "unchanged\n");
    WriteFile(newRoot / "readme.txt", "unchanged\n");
    // This folder exists only in the old tree, with a nested one inside, so whole directories have
    // to disappear.
    WriteFile(oldRoot / "old stuff/legacy.dll", RandomBytes(5000, 3));
    WriteFile(oldRoot / "old stuff/deeper/notes.txt", "old notes");
    WriteFile(oldRoot / "obsolete.cfg", "x=1\n");
    WriteFile(newRoot / "new.flag", "");
    // Two new directory levels with blanks in their names, next to an empty new file above.
    WriteFile(newRoot / "Route Planner/data sets/region one.bin", RandomBytes(20000, 4));
}

} // namespace enginetest
