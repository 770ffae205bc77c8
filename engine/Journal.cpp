#include "engine/Journal.h"

#include "engine/ByteOrder.h"
#include "engine/PatchPath.h"
#include "engine/WorkFiles.h"

#include <cstring>
#include <set>

namespace engine {
namespace {

constexpr char kJournalMagic[8] = {'Z', 'T', 'R', 'J', 'O', 'U', 'R', 'N'};
constexpr uint32_t kJournalVersion = 1;
constexpr uint64_t kMaxJournalSize = 256u << 20;

std::vector<uint8_t> Encode(const Journal& journal) {
    std::vector<uint8_t> out(kJournalMagic, kJournalMagic + sizeof kJournalMagic);
    StoreLE(out, kJournalVersion, 4);
    StoreLE(out, static_cast<uint32_t>(journal.phase), 4);
    StoreLE(out, journal.entries.size(), 4);
    out.insert(out.end(), journal.patchDigest.begin(), journal.patchDigest.end());
    for (const JournalEntry& entry : journal.entries) {
        StoreLE(out, static_cast<uint8_t>(entry.kind), 1);
        StoreLE(out, entry.path.size(), 2);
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
        uint64_t kind = 0, length = 0;
        const uint8_t* path = nullptr;
        if (!fields.take(1, kind) || kind < 1 || kind > 5 || !fields.take(2, length) ||
            !fields.bytes(static_cast<std::size_t>(length), path))
            return false;
        JournalEntry entry{
            static_cast<ChangeKind>(kind),
            std::string(reinterpret_cast<const char*>(path), static_cast<std::size_t>(length))};
        std::string problem;
        if (!CheckPatchPath(entry.path, problem))
            return false;
        journal.entries.push_back(std::move(entry));
    }
    return fields.remaining() == 0;
}

// Removes a file that may already be gone.
FsError RemoveIfPresent(FileSystem& fs, const std::string& path) {
    NodeInfo info;
    FsError error = fs.stat(path, info);
    if (error != FsError::none || info.kind == NodeKind::missing)
        return error;
    error = fs.remove(path);
    return error == FsError::notFound ? FsError::none : error;
}

FsError RestoreBackup(FileSystem& fs, const std::string& target) {
    std::string backup = target + kBackupSuffix;
    NodeInfo info;
    FsError error = fs.stat(backup, info);
    if (error != FsError::none || info.kind == NodeKind::missing)
        return error;
    return fs.rename(backup, target);
}

FsError RemoveDirectoryIfEmpty(FileSystem& fs, const std::string& path, bool& kept) {
    kept = false;
    FsError error = fs.removeDirectory(path);
    if (error == FsError::notEmpty) {
        kept = true;
        return FsError::none;
    }
    return error == FsError::notFound ? FsError::none : error;
}

// Makes the renames and removals in every directory the journal touched
// durable, then removes the journal itself.
FsError SyncAndRemoveJournal(FileSystem& fs, const std::string& directory, const Journal& journal) {
    std::set<std::string> parents;
    for (const JournalEntry& entry : journal.entries)
        parents.insert(ParentPath(entry.path));
    for (const std::string& parent : parents) {
        std::string path = parent.empty() ? directory : JoinPath(directory, parent);
        NodeInfo info;
        FsError error = fs.stat(path, info);
        if (error == FsError::none && info.kind == NodeKind::directory)
            error = fs.syncDirectory(path);
        if (error != FsError::none)
            return error;
    }
    FsError error = RemoveIfPresent(fs, JoinPath(directory, kJournalName));
    if (error == FsError::none)
        error = RemoveIfPresent(fs, JoinPath(directory, kJournalTempName));
    if (error == FsError::none)
        error = fs.syncDirectory(directory);
    return error;
}

} // namespace

FsError WriteJournal(FileSystem& fs, const std::string& directory, const Journal& journal) {
    std::vector<uint8_t> bytes = Encode(journal);
    std::string temp = JoinPath(directory, kJournalTempName);
    std::unique_ptr<File> file;
    FsError error = fs.create(temp, file);
    if (error == FsError::none)
        error = file->writeAt(0, bytes.data(), bytes.size());
    if (error == FsError::none)
        error = file->sync();
    if (error == FsError::none)
        error = file->close();
    file.reset();
    if (error == FsError::none)
        error = fs.rename(temp, JoinPath(directory, kJournalName));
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
    if (info.kind != NodeKind::file || info.size > kMaxJournalSize)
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
    for (auto it = journal.entries.rbegin(); it != journal.entries.rend(); ++it) {
        std::string target = JoinPath(directory, it->path);
        FsError error = FsError::none;
        if (HasNewFile(it->kind))
            error = RemoveIfPresent(fs, target + kNewSuffix);
        if (error != FsError::none)
            return FsFailure(error, "remove", target + kNewSuffix);
        if (HasOldFile(it->kind) && committing) {
            error = RestoreBackup(fs, target);
            if (error != FsError::none)
                return FsFailure(error, "restore", target);
        } else if (it->kind == ChangeKind::added && committing) {
            // Its new version is gone, so if the file exists it was put in place.
            error = RemoveIfPresent(fs, target);
            if (error != FsError::none)
                return FsFailure(error, "remove", target);
        } else if (it->kind == ChangeKind::directoryAdded) {
            bool kept = false;
            error = RemoveDirectoryIfEmpty(fs, target, kept);
            if (error != FsError::none)
                return FsFailure(error, "remove", target);
        }
    }
    FsError error = SyncAndRemoveJournal(fs, directory, journal);
    if (error != FsError::none)
        return FsFailure(error, "remove the journal in", directory);
    return {};
}

Outcome FinishCleanup(FileSystem& fs, const std::string& directory, const Journal& journal,
                      std::vector<std::string>& kept) {
    for (const JournalEntry& entry : journal.entries) {
        std::string target = JoinPath(directory, entry.path);
        if (HasOldFile(entry.kind)) {
            FsError error = RemoveIfPresent(fs, target + kBackupSuffix);
            if (error != FsError::none)
                return FsFailure(error, "remove", target + kBackupSuffix);
        } else if (entry.kind == ChangeKind::directoryRemoved) {
            bool stays = false;
            FsError error = RemoveDirectoryIfEmpty(fs, target, stays);
            if (error != FsError::none)
                return FsFailure(error, "remove", target);
            if (stays)
                kept.push_back(entry.path);
        }
    }
    FsError error = SyncAndRemoveJournal(fs, directory, journal);
    if (error != FsError::none)
        return FsFailure(error, "remove the journal in", directory);
    return {};
}

Outcome RecoverInterruptedRun(FileSystem& fs, const std::string& directory, std::string& note) {
    Journal journal;
    FsError error = FsError::none;
    switch (ReadJournal(fs, directory, journal, error)) {
    case JournalState::absent: {
        // A journal that was still being written never took effect.
        error = RemoveIfPresent(fs, JoinPath(directory, kJournalTempName));
        if (error != FsError::none)
            return FsFailure(error, "remove", JoinPath(directory, kJournalTempName));
        return {};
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
                "cannot recover an interrupted patch run: " + outcome.message};
    return {};
}

} // namespace engine
