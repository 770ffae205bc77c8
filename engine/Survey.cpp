/*
 * Judges for each entry of a patch whether its work is still to be done, done already or blocked,
 * reading the product directory without writing to it. SurveyTree builds one Surveyor, whose
 * constructor indexes the whole patch before the first verdict, because one entry's verdict can
 * depend on another entry. An entry is judged by the directories above it, then by kind, size and
 * digest at its own path, and last by the work-file names beside it, unless an earlier step
 * settles it. EntryState::oldVersion, the default, also serves the early checks as the answer that
 * nothing stands in the way.
 */
#include "engine/Survey.h"

#include "engine/FileStreams.h"
#include "engine/PatchPath.h"
#include "engine/UpdateInPlace.h"
#include "engine/WorkFiles.h"

#include <map>
#include <set>

namespace engine {
namespace {

// Serves a single pass: route_ is never refreshed, so the tree must stay as it is meanwhile. The
// object holds references to its arguments and pointers into patch.entries, which must outlive it
// and stay in place.
class Surveyor {
public:
    Surveyor(FileSystem& fs, const std::string& directory, const Patch& patch, DigestPool& pool,
             const HashProgress& hashing, DeferredDigests* deferred)
        : fs_(fs), directory_(directory), pool_(pool), hashing_(hashing), deferred_(deferred) {
        // Keys are folded so that names differing only in letter case meet: removing Readme.txt
        // and adding README.txt both give README.TXT. The two maps also keep each entry's own
        // spelling, which tells such a pair from one and the same path.
        for (const PatchEntry& entry : patch.entries) {
            if (entry.kind == ChangeKind::directoryAdded)
                created_.insert(FoldCase(entry.path));
            if (entry.kind == ChangeKind::removed || entry.kind == ChangeKind::directoryRemoved)
                removed_.insert(FoldCase(entry.path));
            if (entry.kind == ChangeKind::removed)
                removedFiles_.emplace(FoldCase(entry.path), &entry);
            if (entry.kind == ChangeKind::added || entry.kind == ChangeKind::directoryAdded)
                addedPaths_.emplace(FoldCase(entry.path), entry.path);
        }
    }

    EntrySurvey survey(const PatchEntry& entry) {
        // oldVersion means only that judging goes on; a missing parent gives it too, and
        // parentReady() decides about that later. This call must come first, as it fills the
        // route_ that parentReady() reads.
        EntrySurvey route = checkRoute(entry.path);
        if (route.state != EntryState::oldVersion)
            return route;
        NodeInfo info;
        std::string target = JoinPath(directory_, entry.path);
        FsError error = fs_.stat(target, info);
        if (error != FsError::none)
            return {EntryState::unreadable, error};
        // sameNode() and its callers return bool and cannot report a failure, so the error travels
        // in this member. Without the reset, one failure would make the entries after it
        // unreadable too.
        partnerError_ = FsError::none;
        EntrySurvey result = judge(entry, target, info);
        if (partnerError_ != FsError::none)
            result = {EntryState::unreadable, partnerError_};
        result.node = info;
        if (result.state == EntryState::oldVersion && !IsDirectoryKind(entry.kind))
            findWorkFile(entry, target, result);
        return result;
    }

private:
    EntrySurvey judge(const PatchEntry& entry, const std::string& target, const NodeInfo& info) {
        // checkRoute() stops short of the last component, so a link at the entry's own path is
        // caught here.
        if (info.kind == NodeKind::symlink)
            return {EntryState::symlink};
        switch (entry.kind) {
        case ChangeKind::changed:
            return surveyChanged(entry, target, info);
        case ChangeKind::added:
            // With Data.bin removed and data.bin added on a file system that ignores case, stat of
            // data.bin finds the old Data.bin. Without the second test that file would be held
            // against the new digest and, if the contents differ, reported as wrongVersion.
            if (info.kind == NodeKind::missing || heldByRemovedFile(entry, info))
                return parentReady(entry.path) ? EntrySurvey{} : EntrySurvey{EntryState::missing};
            return matches(entry, target, info, entry.newSize, entry.newDigest,
                           EntryState::newVersion);
        case ChangeKind::removed: {
            // For a removal, absence is the goal and counts as done; surveyChanged() takes the
            // same absence as missing unless a source allows it.
            if (info.kind == NodeKind::missing)
                return {EntryState::newVersion};
            EntrySurvey old = surveyOldFile(entry, target, info);
            // Not the old file, but the one added in its place under another
            // letter case, whose own entry judges it.
            if (old.state == EntryState::wrongVersion && sameAsAddedPath(entry, info))
                return {EntryState::newVersion};
            return old;
        }
        case ChangeKind::directoryAdded:
            if (info.kind == NodeKind::missing || heldByRemovedFile(entry, info))
                return parentReady(entry.path) ? EntrySurvey{} : EntrySurvey{EntryState::missing};
            return {info.kind == NodeKind::directory ? EntryState::newVersion
                                                     : EntryState::wrongVersion};
        case ChangeKind::directoryRemoved:
            if (info.kind == NodeKind::missing)
                return {EntryState::newVersion};
            if (info.kind != NodeKind::directory)
                return {EntryState::wrongVersion};
            return surveyRemovedDirectory(entry, target);
        }
        return {EntryState::wrongVersion};
    }

    // The engine's names beside a file to change must be free: whatever holds
    // one was not made by this run, and is neither written through nor removed.
    // An undo record goes only beside a file large enough to be updated in place.
    void findWorkFile(const PatchEntry& entry, const std::string& target, EntrySurvey& result) {
        const bool mayUpdate =
            entry.kind == ChangeKind::changed && entry.newSize >= kUpdateInPlaceFrom;
        for (const char* suffix : {kNewSuffix, kBackupSuffix, kUndoSuffix}) {
            if (suffix == kUndoSuffix && !mayUpdate)
                continue;
            NodeInfo info;
            FsError error = fs_.stat(WorkFilePath(target, suffix), info);
            if (error != FsError::none) {
                result.state = EntryState::unreadable;
                result.error = error;
                return;
            }
            if (info.kind != NodeKind::missing) {
                // Built from entry.path rather than target, so that messages show the path within
                // the product. The state stays oldVersion, so a caller has to look at workFile as
                // well as at state.
                result.workFile = WorkFilePath(entry.path, suffix);
                return;
            }
        }
    }

    // The other entry of a name removed in one letter case and added in
    // another, when the file system holds the two as one (the same node).
    const PatchEntry* removedPartner(const PatchEntry& entry) {
        auto partner = removedFiles_.find(FoldCase(entry.path));
        // A path spelled exactly alike is no partner: this is only about two spellings that may
        // share one node.
        return partner == removedFiles_.end() || partner->second->path == entry.path
                   ? nullptr
                   : partner->second;
    }

    // Whether `otherPath` names the node described by `info`; a failure to
    // tell makes the entry unreadable (partnerError_).
    bool sameNode(const std::string& otherPath, const NodeInfo& info) {
        // An identity of 0 is taken as unknown, and the two names then count as separate.
        if (info.identity == 0)
            return false;
        NodeInfo other;
        FsError error = fs_.stat(JoinPath(directory_, otherPath), other);
        if (error != FsError::none)
            partnerError_ = error;
        return error == FsError::none && other.kind != NodeKind::missing &&
               other.identity == info.identity;
    }

    // An added name held by the old file removed under another letter case.
    bool heldByRemovedFile(const PatchEntry& entry, const NodeInfo& info) {
        const PatchEntry* partner = removedPartner(entry);
        if (!partner || !sameNode(partner->path, info))
            return false;
        std::string target = JoinPath(directory_, partner->path);
        // The partner's entry supplies the old sizes and digests, while info describes the node
        // both names share. Any result but oldVersion leaves the caller to go on with its own
        // checks.
        EntrySurvey old = surveyOldFile(*partner, target, info);
        if (old.state == EntryState::unreadable)
            partnerError_ = old.error;
        return old.state == EntryState::oldVersion;
    }

    bool sameAsAddedPath(const PatchEntry& entry, const NodeInfo& info) {
        auto added = addedPaths_.find(FoldCase(entry.path));
        return added != addedPaths_.end() && added->second != entry.path &&
               sameNode(added->second, info);
    }

    // Every directory on the way to the entry must be a real directory.
    EntrySurvey checkRoute(const std::string& path) {
        // For a/b/c.txt this looks at a, then a/b, but not c.txt. Kinds are cached by exact
        // spelling, since a and A may be two directories; a failed stat is not cached, so the next
        // entry below asks again.
        for (std::size_t slash = path.find('/'); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            std::string ancestor = path.substr(0, slash);
            auto known = route_.find(ancestor);
            if (known == route_.end()) {
                NodeInfo info;
                FsError error = fs_.stat(JoinPath(directory_, ancestor), info);
                if (error != FsError::none)
                    return {EntryState::unreadable, error};
                known = route_.emplace(ancestor, info.kind).first;
            }
            if (known->second == NodeKind::symlink)
                return {EntryState::symlink};
            // A directory the patch creates, where a file it removes may
            // still stand: the directory's own entry judges what is there.
            if (known->second == NodeKind::missing ||
                (known->second != NodeKind::directory && created_.count(FoldCase(ancestor))))
                return {};
            if (known->second != NodeKind::directory)
                return {EntryState::wrongVersion};
        }
        return {};
    }

    // Relies on route_ as checkRoute() left it for this path. For a/b/c.txt with a missing, the
    // walk ended at a and a/b has no record, so the answer is no unless the patch adds a/b.
    bool parentReady(const std::string& path) {
        std::string parent = ParentPath(path);
        if (parent.empty() || created_.count(FoldCase(parent)))
            return true;
        auto known = route_.find(parent);
        return known != route_.end() && known->second == NodeKind::directory;
    }

    EntrySurvey surveyChanged(const PatchEntry& entry, const std::string& target,
                              const NodeInfo& info) {
        if (info.kind == NodeKind::missing) {
            for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
                // An absent source stands for an old release without this file, so finding nothing
                // is right for that release. The first such source is reported.
                if (entry.source(s).absent && parentReady(entry.path))
                    return {EntryState::oldVersion, FsError::none, s};
            }
            return {EntryState::missing};
        }
        if (EntrySurvey deferred; defer(entry, target, info, deferred))
            return deferred;
        return surveyOldFile(entry, target, info);
    }

    // Leaves the digest of a large file to the deferred checks where its size
    // is one old version's and no other version's: it is then that version
    // or neither, and the run may start on it meanwhile.
    bool defer(const PatchEntry& entry, const std::string& target, const NodeInfo& info,
               EntrySurvey& result) {
        if (deferred_ == nullptr || deferred_->full() || info.kind != NodeKind::file ||
            info.size < kDeferredDigestFrom || info.size == entry.newSize)
            return false;
        // sourceCount() stands for no match yet. Say the old sizes are 900 and 800 and the new one
        // 950, all above kDeferredDigestFrom: a file of 900 is put off as source 0. Were both old
        // sizes 900, only the digest could choose between them, so it is computed at once.
        std::size_t matching = entry.sourceCount();
        for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
            if (entry.source(s).absent || entry.source(s).oldSize != info.size)
                continue;
            if (matching != entry.sourceCount() || entry.source(s).bridge)
                return false;
            matching = s;
        }
        if (matching == entry.sourceCount())
            return false;
        std::unique_ptr<File> file;
        FsError error = fs_.openRead(target, file);
        if (error != FsError::none) {
            result = {EntryState::unreadable, error};
            // True means that result is final, even after a failure, and surveyOldFile() is not
            // tried.
            return true;
        }
        // The open file changes owner here, and the entry goes along as a pointer, valid only
        // while the patch's entries stay in place. The oldVersion reported next rests on size
        // alone until the digest is compared.
        deferred_->add(&entry, std::move(file), info.size, entry.source(matching).oldDigest);
        result = {EntryState::oldVersion, FsError::none, matching};
        return true;
    }

    // A file that is there: the new version, one of the entry's old versions
    // (hashed only when its size is one of theirs), or neither.
    EntrySurvey surveyOldFile(const PatchEntry& entry, const std::string& target,
                              const NodeInfo& info) {
        if (info.kind != NodeKind::file)
            return {EntryState::wrongVersion};
        // Sizes decide whether reading is worthwhile. With a new size of 120 and old sizes of 100
        // and 110, a file of 105 is wrongVersion unread, while one of 110 is digested and compared
        // with the second source alone.
        const bool mayBeNew = HasNewFile(entry.kind) && info.size == entry.newSize;
        bool mayBeOld = false;
        for (std::size_t s = 0; s < entry.sourceCount(); ++s)
            mayBeOld =
                mayBeOld || (!entry.source(s).absent && info.size == entry.source(s).oldSize);
        if (!mayBeNew && !mayBeOld)
            return {EntryState::wrongVersion};
        Digest digest{};
        FsError error = hash(entry.path, target, info.size, digest);
        if (error != FsError::none)
            return {EntryState::unreadable, error};
        // Asked before the old versions: if one of them has the same bytes as the new version,
        // nothing is left to do.
        if (mayBeNew && digest == entry.newDigest)
            return {EntryState::newVersion};
        for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
            const PatchSource& source = entry.source(s);
            if (!source.absent && info.size == source.oldSize && digest == source.oldDigest)
                return {EntryState::oldVersion, FsError::none, s};
        }
        return {EntryState::wrongVersion};
    }

    // A file counts as `ifEqual` when it holds exactly `size` bytes of `digest`.
    EntrySurvey matches(const PatchEntry& entry, const std::string& target, const NodeInfo& info,
                        uint64_t size, const Digest& expected, EntryState ifEqual) {
        if (info.kind != NodeKind::file || info.size != size)
            return {EntryState::wrongVersion};
        Digest digest{};
        FsError error = hash(entry.path, target, info.size, digest);
        if (error != FsError::none)
            return {EntryState::unreadable, error};
        return {digest == expected ? ifEqual : EntryState::wrongVersion};
    }

    // Removed when everything in it goes too; kept when it holds files of the user.
    EntrySurvey surveyRemovedDirectory(const PatchEntry& entry, const std::string& target) {
        std::vector<DirEntry> children;
        FsError error = fs_.list(target, children);
        if (error != FsError::none)
            return {EntryState::unreadable, error};
        // Only direct children are looked at; a subdirectory passes by being in the patch, and its
        // own entry judges its contents. An empty directory passes as still to be removed.
        for (const DirEntry& child : children) {
            if (!removed_.count(FoldCase(entry.path + "/" + child.name)))
                return {EntryState::kept};
        }
        return {};
    }

    FsError hash(const std::string& path, const std::string& target, uint64_t size,
                 Digest& digest) {
        std::unique_ptr<File> file;
        FsError error = fs_.openRead(target, file);
        if (error != FsError::none)
            return error;
        // The size is the one stat gave earlier, and progress is reported against it. An empty
        // hashing_ must not be called, since std::function would throw.
        return DigestFile(*file, size, pool_, digest, [&](uint64_t done) {
            if (hashing_)
                hashing_(path, done, size);
        });
    }

    FileSystem& fs_;
    const std::string& directory_;
    DigestPool& pool_;
    const HashProgress& hashing_;
    DeferredDigests* deferred_;
    std::map<std::string, NodeKind> route_;
    std::set<std::string> created_;
    std::set<std::string> removed_;
    std::map<std::string, const PatchEntry*> removedFiles_;
    FsError partnerError_ = FsError::none;
    std::map<std::string, std::string> addedPaths_;
};

} // namespace

std::vector<EntrySurvey> SurveyTree(FileSystem& fs, const std::string& directory,
                                    const Patch& patch, DigestPool& pool,
                                    const HashProgress& hashing, DeferredDigests* deferred) {
    // One Surveyor for all entries, so that a directory shared by many of them is examined once.
    Surveyor surveyor(fs, directory, patch, pool, hashing, deferred);
    std::vector<EntrySurvey> states;
    states.reserve(patch.entries.size());
    for (const PatchEntry& entry : patch.entries)
        states.push_back(surveyor.survey(entry));
    return states;
}

std::string DescribeState(const PatchEntry& entry, const EntrySurvey& survey) {
    const std::string& path = entry.path;
    switch (survey.state) {
    case EntryState::missing:
        // Without an old file, missing can only come from a failed parentReady(), so the sentence
        // names the directory instead.
        return HasOldFile(entry.kind) ? path + " is missing"
                                      : "the directory for " + path + " is missing";
    case EntryState::wrongVersion:
        return path + " is neither the version the patch expects nor the one it makes";
    case EntryState::symlink:
        return path + " lies behind a symbolic link, which the patch does not follow";
    case EntryState::unreadable:
        return path + " cannot be examined: " + FsErrorText(survey.error);
    case EntryState::kept:
        return "directory " + path + " holds files the patch does not know; it stays";
    case EntryState::oldVersion:
        // A taken work name has no state of its own, so it must be looked for before the plain
        // sentence for oldVersion.
        if (!survey.workFile.empty())
            return survey.workFile +
                   " is in the way: the patch keeps that name for its own work, and did not "
                   "make what is there; nothing was changed";
        return path + " is at the old version";
    case EntryState::newVersion:
        break;
    }
    return path + " is at the new version";
}

} // namespace engine
