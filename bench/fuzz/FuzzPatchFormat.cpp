// Reads a patch file from arbitrary bytes: once as given (the header and
// digest checks) and once sealed, so that the entry table, the streams and
// the paths behind the digest are exercised too.
#include "FuzzSupport.h"
#include "engine/PatchFormat.h"

namespace {

void Read(const fuzz::Bytes& bytes) {
    fuzz::MemoryFile file(std::make_shared<fuzz::Bytes>(bytes));
    engine::Patch patch;
    std::string problem;
    if (engine::ReadPatch(file, patch, problem)) {
        // What passed must serialise back to the same table.
        std::vector<uint8_t> table = engine::EncodeEntryTable(patch);
        if (table.size() > bytes.size() ||
            !std::equal(table.begin(), table.end(),
                        bytes.end() - static_cast<std::ptrdiff_t>(table.size())))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes bytes(data, data + size);
    Read(bytes);
    fuzz::SealPatch(bytes);
    Read(bytes);
    return 0;
}
