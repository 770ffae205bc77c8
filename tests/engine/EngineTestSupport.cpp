/*
 * Puts a changed entry table into a finished patch file and writes the small sample trees that
 * tests build patches from. WithTable lifts the streams out of the original bytes and lets
 * EncodePatch seal them with the new table.
 */
#include "EngineTestSupport.h"

#include "engine/ByteOrder.h"
#include "engine/PatchFormat.h"

namespace enginetest {

std::string WithTable(const std::string& original, const engine::Patch& changed) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(original.data());
    const auto tableSize = static_cast<std::size_t>(engine::LoadLE(bytes + 12, 4));
    // The streams lie between the header and the table, which ends the file and whose length is
    // stored at offset 12.
    const std::vector<uint8_t> streams(bytes + engine::kHeaderSize,
                                       bytes + original.size() - tableSize);
    const std::vector<uint8_t> sealed = engine::EncodePatch(changed, streams);
    return {sealed.begin(), sealed.end()};
}

void MakeSmallTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    WriteFile(oldRoot / "app.exe", RandomBytes(3000, 11));
    WriteFile(newRoot / "app.exe", RandomBytes(2000, 11) + "patched" + RandomBytes(900, 12));
    WriteFile(oldRoot / "same.txt", "same");
    WriteFile(newRoot / "same.txt", "same");
    WriteFile(oldRoot / "gone/old.txt", "old");
    WriteFile(newRoot / "fresh dir/new.txt", "new file");
}

} // namespace enginetest
