// A whole apply run of a fuzzed (and sealed) patch file on the sample
// product, in memory, with links out of it and other users' leftovers planted
// for half the inputs. Whatever the patch, nothing outside the product may
// change, a failed run other than "not recovered" must leave the product
// exactly as it was, and any run that returns must leave none of the
// engine's own files behind but those it found.
#include "FuzzSupport.h"
#include "engine/Engine.h"
#include "engine/WorkFiles.h"

#include <algorithm>
#include <set>

namespace {

using Snapshot = std::map<std::string, std::pair<engine::NodeKind, fuzz::Bytes>>;

Snapshot Take(const fuzz::MemoryFileSystem& fs) {
    Snapshot snapshot;
    for (const auto& [path, node] : fs.nodes()) {
        if (path.compare(0, 3, "/p/") == 0)
            snapshot[path] = {node.kind, node.data ? *node.data : fuzz::Bytes{}};
    }
    return snapshot;
}

std::set<std::string> WorkFiles(const Snapshot& snapshot) {
    std::set<std::string> found;
    for (const auto& entry : snapshot) {
        if (engine::IsWorkFilePath(entry.first.substr(3)) ||
            engine::EndsWith(entry.first, engine::kJournalTempName))
            found.insert(entry.first);
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes bytes(data, data + size);
    fuzz::SealPatch(bytes);
    fuzz::MemoryFileSystem fs;
    fuzz::Populate(fs, "/p", fuzz::OldTree());
    unsigned choice = static_cast<unsigned>(size % 128);
    if (choice < 64)
        fuzz::PlantHostileThings(fs, choice);
    fs.addDirectory("/in");
    fs.addFile("/in/update.rtp", bytes);
    Snapshot before = Take(fs);
    fuzz::Outside outside = fuzz::TakeOutside(fs);
    engine::ApplyListener quiet;
    engine::Outcome outcome = engine::ApplyPatch(fs, "/p", "/in/update.rtp", quiet);
    Snapshot after = Take(fs);
    if (fuzz::TakeOutside(fs) != outside)
        __builtin_trap(); // something outside the product changed
    std::set<std::string> left = WorkFiles(after), found = WorkFiles(before);
    if (outcome.result != PATCH_RESULT_NOT_RECOVERED &&
        !std::includes(found.begin(), found.end(), left.begin(), left.end()))
        __builtin_trap();
    if (!outcome.ok() && outcome.result != PATCH_RESULT_NOT_RECOVERED && after != before)
        __builtin_trap();
    if (choice < 64 && (choice & 8) && outcome.result != PATCH_RESULT_RUN_IN_PROGRESS)
        __builtin_trap(); // a second run went on while the first held the lock
    return 0;
}
