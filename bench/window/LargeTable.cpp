// Writes a patch whose entries each remove a directory that no product has:
// applying it changes nothing, so a run of it is all reading and checking of
// the entry table, the engine's longest stretch of work without a file
// operation. bench/window-bench.sh times such a run through ztr_callback_gaps.
//
//   ztr_large_table PATCH_FILE ENTRIES
#include "engine/FileStreams.h"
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
    uint64_t tableSize = engine::EntryTableSize(patch);
    patch.fileSize = engine::kHeaderSize + tableSize;
    std::vector<uint8_t> header = engine::EncodeHeader(patch, tableSize);
    std::vector<uint8_t> table = engine::EncodeEntryTable(patch);
    std::unique_ptr<engine::File> out;
    engine::FileSystem& fs = engine::SystemFileSystem();
    engine::Digest digest{};
    return fs.create(path, out) == engine::FsError::none &&
           out->writeAt(0, header.data(), header.size()) == engine::FsError::none &&
           out->writeAt(engine::kHeaderSize, table.data(), table.size()) == engine::FsError::none &&
           engine::HashFile(*out, patch.fileSize, digest) == engine::FsError::none &&
           out->writeAt(engine::kDigestOffset, digest.data(), digest.size()) ==
               engine::FsError::none &&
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
                static_cast<unsigned long long>(engine::EntryTableSize(patch)));
    return 0;
}
