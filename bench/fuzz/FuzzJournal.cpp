// A journal left in the product directory comes from outside too: it is read
// and acted upon (undone or finished) against the sample product, with links
// out of it and other users' leftovers planted. The bytes are tried as given
// and with their digest sealed. Nothing outside the product may change.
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
    unsigned choice = static_cast<unsigned>(journal.size() % 128);
    if (choice < 64)
        fuzz::PlantHostileThings(fs, choice & ~1u); // the partial new version stays a file
    fuzz::Outside before = fuzz::TakeOutside(fs);
    std::unique_ptr<engine::DirectoryTree> product;
    if (fs.openTree("/p", product) != engine::FsError::none)
        __builtin_trap();
    std::string note;
    engine::Outcome outcome = engine::RecoverInterruptedRun(*product, "/p", note);
    if (fuzz::TakeOutside(fs) != before)
        __builtin_trap(); // something outside the product changed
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
