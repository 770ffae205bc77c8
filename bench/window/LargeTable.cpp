// Writes a patch whose entries each remove a directory that no product has:
// applying it changes nothing, so a run of it is all reading and checking of
// the entry table, the engine's longest stretch of work without a file
// operation. bench/window-bench.sh times such a run through ztr_callback_gaps.
//
//   ztr_large_table PATCH_FILE ENTRIES
#include "engine/FileDigest.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// `entries` in all: a thousand removed directories in each removed folder.
engine::Patch TableOnly(unsigned long entries) {
    const unsigned long folders = entries / 1001 + 1;
    engine::Patch patch;
    char name[40];
    auto add = [&patch](const char* path) {
        engine::PatchEntry entry;
        entry.kind = engine::ChangeKind::directoryRemoved;
        entry.path = path;
        patch.entries.push_back(entry);
    };
    for (unsigned long i = 0; i + folders < entries; ++i) {
        std::snprintf(name, sizeof name, "gone/%04lu/%07lu", i % folders, i);
        add(name);
    }
    // The folders go after what they hold.
    for (unsigned long folder = 0; folder < folders && folder < entries; ++folder) {
        std::snprintf(name, sizeof name, "gone/%04lu", folder);
        add(name);
    }
    return patch;
}

bool Write(const std::string& path, engine::Patch& patch) {
    const std::vector<uint8_t> bytes = engine::EncodePatch(patch, {});
    std::unique_ptr<engine::File> out;
    engine::FileSystem& fs = engine::SystemFileSystem();
    return fs.create(path, out) == engine::FsError::none &&
           out->writeAt(0, bytes.data(), bytes.size()) == engine::FsError::none &&
           out->close() == engine::FsError::none;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ztr_large_table PATCH_FILE ENTRIES\n");
        return 2;
    }
    engine::Patch patch = TableOnly(std::strtoul(argv[2], nullptr, 10));
    if (!Write(argv[1], patch)) {
        std::fprintf(stderr, "ztr_large_table: cannot write %s\n", argv[1]);
        return 1;
    }
    std::printf("entries %zu table_bytes %llu\n", patch.entries.size(),
                static_cast<unsigned long long>(engine::EncodeEntryTable(patch).size()));
    return 0;
}
