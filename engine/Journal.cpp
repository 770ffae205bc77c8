#include "engine/Journal.h"

#include "engine/ByteOrder.h"
#include "engine/FileStreams.h"
#include "engine/PatchPath.h"
#include "engine/UpdateInPlace.h"
#include "engine/WorkFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <set>
#include <thread>

namespace engine {
namespace {

constexpr char kJournalMagic[8] = {'Z', 'T', 'R', 'J', 'O', 'U', 'R', 'N'};
constexpr uint32_t kJournalVersion = 4;
constexpr uint64_t kUpdatedInPlace = 1;
constexpr uint64_t kMaxJournalSize = 256u << 20;

// A clean-up removes the backups it knows by their identity several at once:
// a file system mounted with discard frees and discards a removed file's
// blocks in the removal itself, 0.2 ms for 100 KB here, and removals side by
// side overlap. 400 changed files of a
// few KB applied in 81 ms instead of 97. A larger backup is removed on its own
// by the run's thread, which keeps its caller hearing from it meanwhile.
constexpr std::size_t kRemovalThreads = 4;
constexpr uint64_t kRemovedTogetherBelow = uint64_t{16} << 20;

std::vector<uint8_t> Encode(const Journal& journal) {
    std::vector<uint8_t> out(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
    StoreLE(out, kJournalVersion, 4);
    StoreLE(out, static_cast<uint32_t>(journal.phase), 4);
    StoreLE(out, journal.entries.size(), 4);
    out.insert(out.end(), journal.patchDigest.begin(), journal.patchDigest.end());
    for (const JournalEntry& entry : journal.entries) {
        StoreLE(out, static_cast<uint8_t>(entry.kind), 1);
        StoreLE(out, entry.updatedInPlace ? kUpdatedInPlace : 0, 1);
        StoreLE(out, entry.path.size(), 2);
        StoreLE(out, entry.oldSize, 8);
        out.insert(out.end(), entry.oldDigest.begin(), entry.oldDigest.end());
        StoreLE(out, entry.newSize, 8);
        out.insert(out.end(), entry.newDigest.begin(), entry.newDigest.end());
        StoreLE(out, entry.backupIdentity, 8);
        out.insert(out.end(), entry.path.begin(), entry.path.end());
    }
    Sha256 sha;
    sha.update(out.data(), out.size());
    Digest digest = sha.finish();
    out.insert(out.end(), digest.begin(), digest.end());
    return out;
}

bool Decode(const std::vector<uint8_t>& bytes, Journal& journal) {
    if (bytes.size() < sizeof(Digest))
        return false;
    std::size_t bodySize = bytes.size() - sizeof(Digest);
    Sha256 sha;
    sha.update(bytes.data(), bodySize);
    if (sha.finish() != *reinterpret_cast<const Digest*>(bytes.data() + bodySize))
        return false;
    FieldReader fields(bytes.data(), bodySize);
    const uint8_t* magic = nullptr;
    const uint8_t* digest = nullptr;
    uint64_t version = 0, phase = 0, count = 0;
    if (!fields.bytes(sizeof kJournalMagic, magic) ||
        std::memcmp(magic, kJournalMagic, sizeof kJournalMagic) != 0 || !fields.take(4, version) ||
        version != kJournalVersion || !fields.take(4, phase) || phase < 1 || phase > 3 ||
        !fields.take(4, count) || !fields.bytes(sizeof(Digest), digest))
        return false;
    journal.phase = static_cast<JournalPhase>(phase);
    std::memcpy(journal.patchDigest.data(), digest, sizeof(Digest));
    journal.entries.clear();
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t kind = 0, flags = 0, length = 0;
        const uint8_t *path = nullptr, *oldDigest = nullptr, *newDigest = nullptr;
        JournalEntry entry;
        if (!fields.take(1, kind) || kind < 1 || kind > 5 || !fields.take(1, flags) ||
            (flags & ~kUpdatedInPlace) != 0 || !fields.take(2, length) ||
            !fields.take(8, entry.oldSize) || !fields.bytes(sizeof(Digest), oldDigest) ||
            !fields.take(8, entry.newSize) || !fields.bytes(sizeof(Digest), newDigest) ||
            !fields.take(8, entry.backupIdentity) ||
            !fields.bytes(static_cast<std::size_t>(length), path))
            return false;
        entry.kind = static_cast<ChangeKind>(kind);
        entry.updatedInPlace = (flags & kUpdatedInPlace) != 0;
        entry.path.assign(reinterpret_cast<const char*>(path), static_cast<std::size_t>(length));
        std::memcpy(entry.oldDigest.data(), oldDigest, sizeof(Digest));
        std::memcpy(entry.newDigest.data(), newDigest, sizeof(Digest));
        std::string problem;
        if (!CheckPatchPath(entry.path, problem) || IsWorkFilePath(entry.path))
            return false;
        journal.entries.push_back(std::move(entry));
    }
    return fields.remaining() == 0;
}

// Whether `info` is the very file `own` describes, unchanged, at `size`
// bytes. A backend that cannot tell files apart (identity 0) never says so.
bool IsSameFile(const NodeInfo* own, const NodeInfo& info, uint64_t size) {
    return own && own->identity != 0 && info.kind == NodeKind::file &&
           info.identity == own->identity && info.size == size && info.size == own->size &&
           info.modified == own->modified;
}

// The steps of one undo or clean-up. Each checks what it is about to act on;
// one that fails is noted and the others go on.
class Recovery {
public:
    Recovery(FileSystem& fs, const std::string& directory) : fs_(fs), directory_(directory) {}

    // Removes a file this run made and has not finished (a new version being
    // written): a plain file with one name, whatever it holds; anything else
    // at its name stays.
    void removeWorkFile(const std::string& path) {
        NodeInfo info;
        if (!look(path, info) || info.kind == NodeKind::missing)
            return;
        if (info.kind != NodeKind::file || info.links != 1)
            return fail(path + " is not a file the patch made; it stays");
        discard(path);
    }

    // Puts an old version back from its backup, when the backup holds it and
    // the file's name is free or holds what the run put there.
    void restoreBackup(const JournalEntry& entry, const std::string& target) {
        std::string backup = WorkFilePath(target, kBackupSuffix);
        NodeInfo info;
        if (!look(backup, info) || info.kind == NodeKind::missing)
            return;
        if (!holds(backup, info, entry.oldSize, entry.oldDigest))
            return fail(backup + " does not hold the version the patch replaced; it stays");
        NodeInfo current;
        if (!look(target, current))
            return;
        bool replaceable =
            current.kind == NodeKind::missing ||
            (HasNewFile(entry.kind) && holds(target, current, entry.newSize, entry.newDigest)) ||
            holds(target, current, entry.oldSize, entry.oldDigest);
        if (!replaceable)
            return fail(target + " has changed since the patch run; its backup " + backup +
                        " stays");
        check(fs_.rename(backup, target), "restore", target);
    }

    // Puts back the bytes of a file the run updated where it is, from its
    // undo record, when that gives the old version; then the record goes.
    // A file that would not be the old version has changed since, and stays
    // with its record.
    void restoreOldBytes(const JournalEntry& entry, const std::string& target) {
        std::string undo = WorkFilePath(target, kUndoSuffix);
        NodeInfo info;
        if (!look(undo, info) || info.kind == NodeKind::missing)
            return;
        Stretches stretches;
        if (!readUndoRecord(undo, info, entry.oldSize, stretches))
            return fail(undo + " is not an undo record of " + target + "; " + target +
                        " may be half patched");
        std::unique_ptr<File> file;
        NodeInfo now;
        Digest restored{};
        FsError error = fs_.openUpdate(target, file, now);
        if (error == FsError::none && now.links == 1 && now.size == entry.oldSize)
            error = DigestWithOldBytes(*file, entry.oldSize, stretches, pool_, restored);
        if (error != FsError::none)
            return check(error, "restore", target);
        if (now.links != 1 || now.size != entry.oldSize || restored != entry.oldDigest)
            return fail(target + " has changed since the patch run; its undo record " + undo +
                        " stays");
        error = WriteStretches(*file, stretches, StretchBytes::old);
        if (error == FsError::none)
            error = file->sync();
        if (error == FsError::none)
            error = file->close();
        if (error != FsError::none)
            return check(error, "restore", target);
        discard(undo);
    }

    // Removes a file the run added, when it holds the version the run wrote;
    // anything else is not the run's and stays.
    void removeAddedFile(const JournalEntry& entry, const std::string& target) {
        NodeInfo info;
        if (!look(target, info) || info.kind != NodeKind::file)
            return;
        if (holds(target, info, entry.newSize, entry.newDigest))
            remove(target);
    }

    // Deletes a backup of a committed run: one that holds the old version
    // (known to, when it is still the file the run renamed, `own`, or read),
    // or the run's own cut short by a crash while it was being removed.
    void removeBackup(const JournalEntry& entry, const std::string& target, const NodeInfo* own) {
        std::string backup = WorkFilePath(target, kBackupSuffix);
        NodeInfo info;
        if (!look(backup, info) || info.kind == NodeKind::missing)
            return;
        bool recorded = entry.backupIdentity != 0 && info.kind == NodeKind::file &&
                        info.identity == entry.backupIdentity && info.links == 1;
        if (recorded && info.size < entry.oldSize)
            return discard(backup);
        if (!IsSameFile(own, info, entry.oldSize) &&
            !holds(backup, info, entry.oldSize, entry.oldDigest))
            return;
        if (recorded && info.size < kRemovedTogetherBelow)
            discardTogether_.push_back(backup);
        else if (recorded)
            discard(backup);
        else
            remove(backup);
    }

    // Removes the backups left to be removed together, on a few threads,
    // this one's among them.
    void discardTogether() {
        std::vector<FsError> errors(discardTogether_.size());
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i = next++; i < errors.size(); i = next++)
                errors[i] = fs_.discard(discardTogether_[i]);
        };
        std::vector<std::thread> helpers;
        while (helpers.size() + 1 < std::min(kRemovalThreads, errors.size())) {
            try {
                helpers.emplace_back(work);
            } catch (const std::exception&) {
                break; // the threads there share the files
            }
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
        for (std::size_t i = 0; i < errors.size(); ++i) {
            if (errors[i] != FsError::notFound)
                check(errors[i], "remove", discardTogether_[i]);
        }
        discardTogether_.clear();
    }

    // Removes a directory when it is empty; `kept` when it is not.
    void removeDirectory(const std::string& path, bool& kept) {
        kept = false;
        FsError error = fs_.removeDirectory(path);
        if (error == FsError::notEmpty)
            kept = true;
        // Nothing there, or something else than a directory: not the run's.
        else if (error != FsError::notFound && error != FsError::link && error != FsError::notAFile)
            check(error, "remove", path);
    }

    // Makes the renames and removals in every directory the journal touched
    // durable, then removes the journal itself, unless a step failed.
    Outcome finish(const Journal& journal) {
        std::set<std::string> parents;
        for (const JournalEntry& entry : journal.entries)
            parents.insert(ParentPath(entry.path));
        for (const std::string& parent : parents) {
            std::string path = parent.empty() ? directory_ : JoinPath(directory_, parent);
            NodeInfo info;
            if (look(path, info) && info.kind == NodeKind::directory)
                check(fs_.syncDirectory(path), "make the changes durable in", path);
        }
        if (!failures_.empty())
            return {PATCH_RESULT_NOT_RECOVERED, joinFailures()};
        // The journal's removal is not synced: should it come back after a
        // power cut, the next run repeats this undo or clean-up, which finds
        // nothing left to do but removing it.
        std::string journalPath = JoinPath(directory_, kJournalName);
        removeWorkFile(journalPath);
        removeWorkFile(JoinPath(directory_, kJournalTempName));
        return failures_.empty() ? Outcome{} : Outcome{PATCH_RESULT_NOT_RECOVERED, joinFailures()};
    }

private:
    bool look(const std::string& path, NodeInfo& info) {
        FsError error = fs_.stat(path, info);
        if (error == FsError::link)
            fail(path + " lies behind a symbolic link, which the patch does not follow");
        else if (error != FsError::none)
            check(error, "examine", path);
        return error == FsError::none;
    }

    // The stretches of the undo record at `path` of a file of `size` bytes.
    bool readUndoRecord(const std::string& path, const NodeInfo& info, uint64_t size,
                        Stretches& stretches) {
        if (info.kind != NodeKind::file || info.links != 1 || info.size > kMaxUndoRecord)
            return false;
        std::unique_ptr<File> file;
        stretches.record.resize(static_cast<std::size_t>(info.size));
        std::size_t got = 0;
        FsError error = fs_.openRead(path, file);
        if (error == FsError::none)
            error = file->readAt(0, stretches.record.data(), stretches.record.size(), got);
        return error == FsError::none && got == stretches.record.size() &&
               IsUndoRecord(stretches.record, size);
    }

    // Whether the file at `path` holds exactly `size` bytes of `digest`.
    bool holds(const std::string& path, const NodeInfo& info, uint64_t size, const Digest& digest) {
        if (info.kind != NodeKind::file || info.size != size)
            return false;
        std::unique_ptr<File> file;
        Digest actual{};
        FsError error = fs_.openRead(path, file);
        if (error == FsError::none)
            error = DigestFile(*file, size, pool_, actual);
        check(error, "read", path);
        return error == FsError::none && actual == digest;
    }

    void remove(const std::string& path) {
        FsError error = fs_.remove(path);
        if (error != FsError::notFound)
            check(error, "remove", path);
    }

    void discard(const std::string& path) {
        FsError error = fs_.discard(path);
        if (error != FsError::notFound)
            check(error, "remove", path);
    }

    void check(FsError error, const std::string& what, const std::string& path) {
        if (error != FsError::none)
            fail(FsFailure(error, what, path).message);
    }

    void fail(const std::string& message) { failures_.push_back(message); }

    std::string joinFailures() const {
        std::string text = failures_.front();
        for (std::size_t i = 1; i < failures_.size(); ++i)
            text += "; " + failures_[i];
        return text;
    }

    FileSystem& fs_;
    DigestPool pool_;
    const std::string& directory_;
    std::vector<std::string> failures_;
    std::vector<std::string> discardTogether_;
};

} // namespace

FsError WriteJournal(FileSystem& fs, const std::string& directory, const Journal& journal) {
    std::unique_ptr<File> file;
    FsError error = StartJournal(fs, directory, journal, file);
    if (error == FsError::none)
        error = file->sync();
    if (error == FsError::none)
        error = file->close();
    file.reset();
    if (error == FsError::none)
        error = PutJournalInPlace(fs, directory);
    return error;
}

FsError StartJournal(FileSystem& fs, const std::string& directory, const Journal& journal,
                     std::unique_ptr<File>& file) {
    std::vector<uint8_t> bytes = Encode(journal);
    FsError error = fs.create(JoinPath(directory, kJournalTempName), file);
    if (error == FsError::none)
        error = file->writeAt(0, bytes.data(), bytes.size());
    return error;
}

FsError PutJournalInPlace(FileSystem& fs, const std::string& directory) {
    FsError error =
        fs.rename(JoinPath(directory, kJournalTempName), JoinPath(directory, kJournalName));
    if (error == FsError::none)
        error = fs.syncDirectory(directory);
    return error;
}

JournalState ReadJournal(FileSystem& fs, const std::string& directory, Journal& journal,
                         FsError& error) {
    std::string path = JoinPath(directory, kJournalName);
    NodeInfo info;
    error = fs.stat(path, info);
    if (error != FsError::none)
        return JournalState::damaged;
    if (info.kind == NodeKind::missing)
        return JournalState::absent;
    if (info.kind != NodeKind::file || info.links != 1 || info.size > kMaxJournalSize)
        return JournalState::damaged;
    std::unique_ptr<File> file;
    error = fs.openRead(path, file);
    std::vector<uint8_t> bytes(static_cast<std::size_t>(info.size));
    std::size_t got = 0;
    if (error == FsError::none)
        error = file->readAt(0, bytes.data(), bytes.size(), got);
    if (error != FsError::none || got != bytes.size() || !Decode(bytes, journal))
        return JournalState::damaged;
    return JournalState::present;
}

Outcome RollBack(FileSystem& fs, const std::string& directory, const Journal& journal) {
    bool committing = journal.phase != JournalPhase::prepare;
    Recovery recovery(fs, directory);
    // What the run made goes first, then the directories it created (children
    // first), and only then are the old files put back: a file removed in one
    // letter case and added in another may be one name on the file system.
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        std::string target = JoinPath(directory, it->path);
        if (HasNewFile(it->kind))
            recovery.removeWorkFile(WorkFilePath(target, kNewSuffix));
        if (it->kind == ChangeKind::added && committing)
            recovery.removeAddedFile(*it, target);
    }
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        bool kept = false;
        if (it->kind == ChangeKind::directoryAdded)
            recovery.removeDirectory(JoinPath(directory, it->path), kept);
    }
    // A backup may be made while preparing too (of a name taken over in
    // another letter case), so backups are put back in every phase.
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        std::string target = JoinPath(directory, it->path);
        if (HasOldFile(it->kind))
            recovery.restoreBackup(*it, target);
        // A file is written in place only once the run commits: before, its
        // undo record is all there is to remove.
        if (it->updatedInPlace && committing)
            recovery.restoreOldBytes(*it, target);
        else if (it->updatedInPlace)
            recovery.removeWorkFile(WorkFilePath(target, kUndoSuffix));
    }
    return recovery.finish(journal);
}

Outcome FinishCleanup(FileSystem& fs, const std::string& directory, const Journal& journal,
                      std::vector<std::string>& kept, const OwnBackups& ownBackups) {
    Recovery recovery(fs, directory);
    for (const JournalEntry& entry : journal.entries) {
        std::string target = JoinPath(directory, entry.path);
        if (entry.updatedInPlace)
            recovery.removeWorkFile(WorkFilePath(target, kUndoSuffix));
        if (HasOldFile(entry.kind)) {
            auto own = ownBackups.find(entry.path);
            recovery.removeBackup(entry, target, own == ownBackups.end() ? nullptr : &own->second);
        } else if (entry.kind == ChangeKind::directoryRemoved) {
            // The backups inside it go first.
            recovery.discardTogether();
            bool stays = false;
            recovery.removeDirectory(target, stays);
            if (stays)
                kept.push_back(entry.path);
        }
    }
    recovery.discardTogether();
    return recovery.finish(journal);
}

Outcome RecoverInterruptedRun(FileSystem& fs, const std::string& directory, std::string& note) {
    Journal journal;
    FsError error = FsError::none;
    switch (ReadJournal(fs, directory, journal, error)) {
    case JournalState::absent: {
        // A journal that was still being written never took effect.
        std::string temp = JoinPath(directory, kJournalTempName);
        NodeInfo info;
        error = fs.stat(temp, info);
        if (error != FsError::none)
            return FsFailure(error, "examine", temp);
        if (info.kind == NodeKind::missing)
            return {};
        if (info.kind != NodeKind::file || info.links != 1)
            return {PATCH_RESULT_WORK_FILE_IN_WAY,
                    temp + " is not a journal the patch was writing; nothing was changed"};
        error = fs.remove(temp);
        return error == FsError::none ? Outcome{} : FsFailure(error, "remove", temp);
    }
    case JournalState::damaged:
        return {PATCH_RESULT_NOT_RECOVERED,
                "the journal of an interrupted patch run, " + JoinPath(directory, kJournalName) +
                    ", cannot be read" +
                    (error != FsError::none ? std::string(": ") + FsErrorText(error) : "") +
                    "; the product may be half patched"};
    case JournalState::present:
        break;
    }
    Outcome outcome;
    if (journal.phase == JournalPhase::cleanup) {
        std::vector<std::string> kept;
        outcome = FinishCleanup(fs, directory, journal, kept);
        note = "completed an interrupted patch run";
    } else {
        outcome = RollBack(fs, directory, journal);
        note = "rolled back an interrupted patch run";
    }
    if (!outcome.ok())
        return {PATCH_RESULT_NOT_RECOVERED,
                "cannot fully recover an interrupted patch run: " + outcome.message};
    return {};
}

} // namespace engine
