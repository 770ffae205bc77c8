#pragma once
// The journal: the list of what the current run changes in the product
// directory, and how far it got. It lives in the product directory's top
// level (kJournalName) from before the first change until after the last, so
// that the next run can undo or finish an interrupted one.
//
// Layout, little-endian:
//     0   8  magic "ZTRJOURN"
//     8   4  version 4
//    12   4  phase (JournalPhase)
//    16   4  number of entries N
//    20  32  SHA-256 of the patch file being applied
//    52      N entries: kind (1 byte, as in the patch file), flags (1 byte:
//            bit 0, the file may be updated in place), path length L
//            (2 bytes), old size (8), old SHA-256 (32), new size (8), new
//            SHA-256 (32), backup identity (8), path (L bytes)
//   end  32  SHA-256 of everything before it
//
// The final digest only tells a journal cut short by a crash. Anyone who may
// write the product directory can forge a journal, so recovery trusts none of
// it blindly: it acts only on files whose content it has checked against the
// sizes and digests recorded here, or on the engine's own names (a backup
// cut short during its removal is known by its identity, see
// JournalEntry), never follows a link, and never leaves the product
// directory. An undo record is written back only when the file then holds
// the old version recorded here.
#include "engine/EngineResults.h"
#include "engine/PatchFormat.h"
#include "engine/fs/FileSystem.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class JournalPhase : uint32_t {
    prepare = 1, // new versions are being written beside the old ones: undo
    commit = 2,  // files are being replaced (or updated), the old ones kept: undo
    cleanup = 3, // everything is replaced, backups are being deleted: finish
};

struct JournalEntry {
    ChangeKind kind = ChangeKind::changed;
    std::string path;
    uint64_t oldSize = 0;
    Digest oldDigest{};
    uint64_t newSize = 0;
    Digest newDigest{};
    // The old file's identity as the survey saw it (0 where the system has
    // none), which its backup keeps. A backup is cut in steps before its
    // removal only when it has this identity, so that a crash meanwhile
    // leaves a file recovery still knows as the run's own: this identity, one
    // name, shorter than the old version. A forged journal can name only a
    // file at a backup's name inside the product that way, which whoever put
    // it there could have removed.
    uint64_t backupIdentity = 0;
    // The run may update the file where it is (UpdateInPlace.h): then its
    // undo record, if there is one, holds what the file had before.
    bool updatedInPlace = false;
};

struct Journal {
    JournalPhase phase = JournalPhase::prepare;
    Digest patchDigest{};
    // In the order of work: directories to create (parents first), files,
    // directories to remove (children first).
    std::vector<JournalEntry> entries;
};

// Replaces the journal atomically and durably.
FsError WriteJournal(FileSystem& fs, const std::string& directory, const Journal& journal);

// The same in two steps, for a run that writes its next journal while it
// works: StartJournal writes it at kJournalTempName, where it has no effect
// (recovery removes it), and leaves `file` open for the caller to sync and
// close; once it is closed, PutJournalInPlace renames it into place,
// durably.
FsError StartJournal(FileSystem& fs, const std::string& directory, const Journal& journal,
                     std::unique_ptr<File>& file);
FsError PutJournalInPlace(FileSystem& fs, const std::string& directory);

enum class JournalState { absent, present, damaged };

// Reads the journal if there is one; `error` is set when it cannot be read.
JournalState ReadJournal(FileSystem& fs, const std::string& directory, Journal& journal,
                         FsError& error);

// Undoes everything the journal's run did and removes the journal. Every
// step may be repeated, so an interrupted undo is finished by the next one. A
// step that cannot be done, or whose files are not what the run left, is
// left alone while the others go on; the journal then stays, and the result
// is PATCH_RESULT_NOT_RECOVERED naming each.
Outcome RollBack(FileSystem& fs, const std::string& directory, const Journal& journal);

// What a run saw of each old file it renames to its backup, by the entry's
// path: a backup that is still that very file (same identity, size and
// modification time) is the run's own, and need not be read again.
using OwnBackups = std::map<std::string, NodeInfo>;

// Deletes the backups of a committed run, removes the directories it
// removes (those that still hold other files stay) and then the journal. A
// backup that does not hold the old version is not the run's, and stays.
// `kept` hears each directory left in place.
Outcome FinishCleanup(FileSystem& fs, const std::string& directory, const Journal& journal,
                      std::vector<std::string>& kept, const OwnBackups& ownBackups = {});

// Undoes or finishes a run that was interrupted, before anything else is done.
// `note` receives a sentence when there was one. `fs` is the product
// directory's Tree.
Outcome RecoverInterruptedRun(FileSystem& fs, const std::string& directory, std::string& note);

} // namespace engine
