#include "engine/builder/PatchBuilder.h"

#include "engine/FileStreams.h"
#include "engine/PatchPath.h"
#include "engine/WorkFiles.h"
#include "engine/builder/BuildChecks.h"

#include <algorithm>
#include <map>

namespace engine {
namespace {

struct Node {
    NodeKind kind = NodeKind::missing;
    uint64_t size = 0;
    bool executable = false;
    NodeInfo info; // as the scan found it
};

using Tree = std::map<std::string, Node>;

Outcome Refuse(const std::string& text) {
    return {PATCH_RESULT_BAD_ARGUMENTS, text};
}

class TreeScanner {
public:
    TreeScanner(FileSystem& fs, BuildListener& listener) : fs_(fs), listener_(listener) {}

    Outcome scan(const std::string& root, Tree& tree) {
        NodeInfo info;
        FsError error = fs_.stat(root, info);
        if (error != FsError::none)
            return FsFailure(error, "read", root);
        if (info.kind != NodeKind::directory)
            return {PATCH_RESULT_FILE_NOT_FOUND, root + " is not a directory"};
        std::map<std::string, std::string> folded;
        return scanDirectory(root, "", tree, folded);
    }

private:
    Outcome scanDirectory(const std::string& root, const std::string& relative, Tree& tree,
                          std::map<std::string, std::string>& folded) {
        std::string path = relative.empty() ? root : JoinPath(root, relative);
        std::vector<DirEntry> entries;
        FsError error = fs_.list(path, entries);
        if (error != FsError::none)
            return FsFailure(error, "list", path);
        std::sort(entries.begin(), entries.end(),
                  [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
        for (const DirEntry& entry : entries) {
            std::string child = relative.empty() ? entry.name : relative + "/" + entry.name;
            std::string full = JoinPath(root, child);
            if (entry.kind == NodeKind::symlink || entry.kind == NodeKind::other) {
                listener_.warning(
                    "leaving out " + full + ": " +
                    (entry.kind == NodeKind::symlink ? "a symbolic link" : "not a regular file"));
                continue;
            }
            auto [other, fresh] = folded.emplace(FoldCase(child), child);
            if (!fresh)
                return Refuse(EscapeName(JoinPath(root, other->second)) + " and " +
                              EscapeName(full) +
                              " differ only in letter case, which Windows cannot hold apart");
            Node node{entry.kind, 0, false, {}};
            if (entry.kind == NodeKind::file) {
                NodeInfo info;
                error = fs_.stat(full, info);
                if (error != FsError::none)
                    return FsFailure(error, "read", full);
                node.size = info.size;
                node.executable = info.executable;
                node.info = info;
            }
            tree[child] = node;
            if (entry.kind == NodeKind::directory) {
                Outcome outcome = scanDirectory(root, child, tree, folded);
                if (!outcome.ok())
                    return outcome;
            }
        }
        return {};
    }

    FileSystem& fs_;
    BuildListener& listener_;
};

class Builder {
public:
    Builder(FileSystem& fs, const std::string& oldRoot, const std::string& newRoot,
            BuildListener& listener, BuildSummary& summary)
        : fs_(fs), oldRoot_(oldRoot), newRoot_(newRoot), listener_(listener), summary_(summary) {}

    Outcome compare(const Tree& oldTree, const Tree& newTree) {
        std::vector<PatchEntry> dirsAdded, files, removed, dirsRemoved;
        for (const auto& [path, node] : newTree) {
            auto old = oldTree.find(path);
            if (old != oldTree.end() && old->second.kind != node.kind)
                return Refuse(EscapeName(path) +
                              " is a file in one tree and a directory in the other");
            PatchEntry entry;
            entry.path = path;
            if (node.kind == NodeKind::directory) {
                if (old != oldTree.end())
                    continue;
                entry.kind = ChangeKind::directoryAdded;
                dirsAdded.push_back(entry);
                continue;
            }
            entry.newSize = node.size;
            entry.flags = node.executable ? kEntryExecutable : 0;
            scanned_[path].second = node.info;
            if (old != oldTree.end())
                scanned_[path].first = old->second.info;
            Outcome outcome = hash(newRoot_, path, node.size, entry.newDigest);
            if (!outcome.ok())
                return outcome;
            if (old != oldTree.end()) {
                entry.oldSize = old->second.size;
                outcome = hash(oldRoot_, path, entry.oldSize, entry.oldDigest);
                if (!outcome.ok())
                    return outcome;
                if (entry.oldSize == entry.newSize && entry.oldDigest == entry.newDigest) {
                    ++summary_.unchanged;
                    continue;
                }
                entry.kind = ChangeKind::changed;
            } else {
                entry.kind = ChangeKind::added;
            }
            files.push_back(entry);
        }
        for (const auto& [path, node] : oldTree) {
            if (newTree.count(path))
                continue;
            PatchEntry entry;
            entry.path = path;
            if (node.kind == NodeKind::directory) {
                entry.kind = ChangeKind::directoryRemoved;
                dirsRemoved.push_back(entry);
                continue;
            }
            entry.kind = ChangeKind::removed;
            entry.oldSize = node.size;
            Outcome outcome = hash(oldRoot_, path, node.size, entry.oldDigest);
            if (!outcome.ok())
                return outcome;
            removed.push_back(entry);
        }
        std::reverse(dirsRemoved.begin(), dirsRemoved.end()); // children first
        for (auto* group : {&dirsAdded, &files, &removed, &dirsRemoved})
            entries_.insert(entries_.end(), group->begin(), group->end());
        Outcome outcome = checkNames();
        std::string problem;
        if (outcome.ok() && !CheckEntries(entries_, problem))
            return Refuse("the trees differ in a way a patch cannot carry: it " + problem);
        return outcome;
    }

    Outcome write(const std::string& patchPath) {
        std::unique_ptr<File> out;
        FsError error = fs_.create(patchPath, out);
        if (error != FsError::none)
            return FsFailure(error, "create", patchPath);
        Outcome outcome = writeTo(*out, patchPath);
        if (outcome.ok()) {
            error = out->sync();
            if (error == FsError::none)
                error = out->close();
            if (error != FsError::none)
                outcome = FsFailure(error, "write", patchPath);
        }
        out.reset();
        if (!outcome.ok())
            fs_.remove(patchPath);
        return outcome;
    }

private:
    Outcome checkNames() {
        for (const PatchEntry& entry : entries_) {
            std::string problem;
            if (!CheckPatchPath(entry.path, problem))
                return Refuse("cannot carry " + EscapeName(entry.path) + " in a patch: the path " +
                              problem);
            if (IsWorkFilePath(entry.path))
                return Refuse("cannot carry " + EscapeName(entry.path) +
                              " in a patch: the engine uses that name for its own files");
            switch (entry.kind) {
            case ChangeKind::changed:
                ++summary_.changed;
                break;
            case ChangeKind::added:
                ++summary_.added;
                break;
            case ChangeKind::removed:
                ++summary_.removed;
                break;
            case ChangeKind::directoryAdded:
                ++summary_.directoriesAdded;
                break;
            case ChangeKind::directoryRemoved:
                ++summary_.directoriesRemoved;
                break;
            }
            summary_.newBytes += entry.newSize;
        }
        return {};
    }

    Outcome writeTo(File& out, const std::string& patchPath) {
        uint64_t tableSize = EntryTableSize(entries_);
        if (entries_.size() > kMaxEntries || tableSize > kMaxTableSize)
            return Refuse("the trees differ in too many paths for one patch");
        uint64_t offset = kHeaderSize + tableSize;
        for (PatchEntry& entry : entries_) {
            if (!HasStream(entry.kind))
                continue;
            entry.streamOffset = offset;
            Outcome outcome = encode(entry, out, patchPath);
            if (!outcome.ok())
                return outcome;
            offset += entry.streamLength;
        }
        Patch patch;
        patch.fileSize = offset;
        patch.entries = entries_;
        std::vector<uint8_t> header = EncodeHeader(patch, tableSize);
        std::vector<uint8_t> table = EncodeEntryTable(entries_);
        FsError error = out.writeAt(0, header.data(), header.size());
        if (error == FsError::none)
            error = out.writeAt(kHeaderSize, table.data(), table.size());
        if (error != FsError::none)
            return FsFailure(error, "write", patchPath);

        // The digest covers the whole file, its own field read as zeros.
        Digest digest{};
        error = HashFile(out, offset, digest);
        if (error == FsError::none)
            error = out.writeAt(kDigestOffset, digest.data(), digest.size());
        if (error != FsError::none)
            return FsFailure(error, "write", patchPath);
        summary_.patchBytes = offset;
        return {};
    }

    Outcome encode(PatchEntry& entry, File& out, const std::string& patchPath) {
        listener_.fileStarted(entry.path, entry.newSize);
        std::string newPath = JoinPath(newRoot_, entry.path);
        std::unique_ptr<File> newFile, oldFile;
        FsError error = fs_.openRead(newPath, newFile);
        if (error != FsError::none)
            return FsFailure(error, "open", newPath);
        FileSource newSource(*newFile, entry.newSize);
        EmptySource empty;
        std::unique_ptr<FileSource> oldSource;
        std::string oldPath = JoinPath(oldRoot_, entry.path);
        if (entry.kind == ChangeKind::changed) {
            error = fs_.openRead(oldPath, oldFile);
            if (error != FsError::none)
                return FsFailure(error, "open", oldPath);
            oldSource = std::make_unique<FileSource>(*oldFile, entry.oldSize);
        }
        HashingFileSink sink(out, {}, entry.streamOffset);
        delta::Source& oldVersion = oldSource ? static_cast<delta::Source&>(*oldSource) : empty;
        HashingSource encoded(newSource);
        delta::Status status =
            delta::Encode(oldVersion, encoded, sink, [&](uint64_t done, uint64_t total) {
                listener_.fileProgress(done, total);
                return true;
            });
        switch (status) {
        case delta::Status::ok:
            break;
        case delta::Status::readFailed:
            if (oldSource && oldSource->error() != FsError::none)
                return FsFailure(oldSource->error(), "read", oldPath);
            return FsFailure(newSource.error(), "read", newPath);
        case delta::Status::writeFailed:
            return FsFailure(sink.error(), "write", patchPath);
        case delta::Status::outOfMemory:
            return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to encode " + entry.path};
        case delta::Status::corrupt:
            return {PATCH_RESULT_IO_ERROR, "cannot encode " + entry.path};
        }
        entry.streamLength = sink.size();
        return checkHeldStill(entry, encoded);
    }

    // The stream must come from the contents the entry's digests describe.
    Outcome checkHeldStill(const PatchEntry& entry, HashingSource& encoded) {
        std::string newPath = JoinPath(newRoot_, entry.path);
        Digest digest{};
        bool read = encoded.digest(digest);
        if (!read) {
            Outcome outcome = hash(newRoot_, entry.path, entry.newSize, digest);
            if (!outcome.ok())
                return outcome;
        }
        if (digest != entry.newDigest)
            return ChangedDuringBuild(newPath);
        const auto& [oldInfo, newInfo] = scanned_[entry.path];
        Outcome outcome = CheckHeldStill(fs_, newPath, newInfo);
        if (outcome.ok() && entry.kind == ChangeKind::changed)
            outcome = CheckHeldStill(fs_, JoinPath(oldRoot_, entry.path), oldInfo);
        return outcome;
    }

    Outcome hash(const std::string& root, const std::string& path, uint64_t size, Digest& digest) {
        std::string full = JoinPath(root, path);
        std::unique_ptr<File> file;
        FsError error = fs_.openRead(full, file);
        if (error == FsError::none)
            error = HashFile(*file, size, digest);
        return error == FsError::none ? Outcome{} : FsFailure(error, "read", full);
    }

    FileSystem& fs_;
    const std::string& oldRoot_;
    const std::string& newRoot_;
    BuildListener& listener_;
    BuildSummary& summary_;
    std::vector<PatchEntry> entries_;
    std::map<std::string, std::pair<NodeInfo, NodeInfo>> scanned_; // old, new
};

} // namespace

Outcome BuildPatch(FileSystem& fs, const std::string& oldDirectory, const std::string& newDirectory,
                   const std::string& patchPath, BuildListener& listener, BuildSummary& summary) {
    summary = {};
    Tree oldTree, newTree;
    TreeScanner scanner(fs, listener);
    Outcome outcome = scanner.scan(oldDirectory, oldTree);
    if (outcome.ok())
        outcome = scanner.scan(newDirectory, newTree);
    if (!outcome.ok())
        return outcome;
    Builder builder(fs, oldDirectory, newDirectory, listener, summary);
    outcome = builder.compare(oldTree, newTree);
    return outcome.ok() ? builder.write(patchPath) : outcome;
}

} // namespace engine
