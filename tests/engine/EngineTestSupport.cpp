#include "EngineTestSupport.h"

namespace enginetest {

void MakeSmallTrees(const fs::path& oldRoot, const fs::path& newRoot) {
    WriteFile(oldRoot / "app.exe", RandomBytes(3000, 11));
    WriteFile(newRoot / "app.exe", RandomBytes(2000, 11) + "patched" + RandomBytes(900, 12));
    WriteFile(oldRoot / "same.txt", "same");
    WriteFile(newRoot / "same.txt", "same");
    WriteFile(oldRoot / "gone/old.txt", "old");
    WriteFile(newRoot / "fresh dir/new.txt", "new file");
}

} // namespace enginetest
