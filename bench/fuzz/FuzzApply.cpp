// A whole apply run of a fuzzed (and sealed) patch file on the sample
// product, in memory. Whatever the patch, a failed run other than "not
// recovered" must leave the product exactly as it was, and any run that
// returns must leave none of the engine's own files behind.
#include "FuzzSupport.h"
#include "engine/Engine.h"
#include "engine/WorkFiles.h"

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

bool HasWorkFiles(const Snapshot& snapshot) {
    for (const auto& entry : snapshot) {
        if (engine::IsWorkFilePath(entry.first.substr(3)) ||
            engine::EndsWith(entry.first, engine::kJournalTempName))
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes bytes(data, data + size);
    fuzz::SealPatch(bytes);
    fuzz::MemoryFileSystem fs;
    fuzz::Populate(fs, "/p", fuzz::OldTree());
    fs.addDirectory("/in");
    fs.addFile("/in/update.rtp", bytes);
    Snapshot before = Take(fs);
    engine::ApplyListener quiet;
    engine::Outcome outcome = engine::ApplyPatch(fs, "/p", "/in/update.rtp", quiet);
    Snapshot after = Take(fs);
    if (outcome.result != PATCH_RESULT_NOT_RECOVERED && HasWorkFiles(after))
        __builtin_trap();
    if (!outcome.ok() && outcome.result != PATCH_RESULT_NOT_RECOVERED && after != before)
        __builtin_trap();
    return 0;
}
