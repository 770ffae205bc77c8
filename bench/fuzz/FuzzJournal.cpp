// A journal left in the product directory comes from outside too: it is read
// and acted upon (undone or finished) against the sample product. The bytes
// are tried as given and with their digest sealed.
#include "FuzzSupport.h"
#include "engine/Journal.h"
#include "engine/WorkFiles.h"

namespace {

void Recover(const fuzz::Bytes& journal) {
    fuzz::MemoryFileSystem fs;
    fuzz::Populate(fs, "/p", fuzz::OldTree());
    // Some work files of a run, as an interrupted one leaves them.
    fs.addFile("/p/app.exe.~ztrnew", fuzz::Text("partial"));
    fs.addFile("/p/docs/readme.txt.~ztrold", fuzz::Text("hello"));
    fs.addFile(std::string("/p/") + engine::kJournalName, journal);
    std::string note;
    engine::Outcome outcome = engine::RecoverInterruptedRun(fs, "/p", note);
    // Nothing may have left the product directory.
    for (const auto& [path, node] : fs.nodes()) {
        if (path != "/" && path != "/p" && path.compare(0, 3, "/p/") != 0)
            __builtin_trap();
    }
    (void)outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Bytes bytes(data, data + size);
    Recover(bytes);
    fuzz::SealJournal(bytes);
    Recover(bytes);
    return 0;
}
