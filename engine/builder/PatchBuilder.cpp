#include "engine/builder/PatchBuilder.h"

#include "engine/DeltaBase.h"
#include "engine/FileStreams.h"
#include "engine/PatchPath.h"
#include "engine/WorkFiles.h"
#include "engine/builder/BuildChecks.h"
#include "engine/builder/Parallel.h"
#include "engine/builder/Resemblance.h"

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

constexpr std::size_t kReadPiece = std::size_t{1} << 20;
// Files smaller than this are not worth a reference.
constexpr uint64_t kMinReferencedSize = 4096;
// A base larger than this would not fit the encoder's old window.
constexpr uint64_t kMaxBaseSize = uint64_t{256} << 20;
// Another new file is tried as a reference when the new version resembles
// it at least this much, and more than its own old version.
constexpr double kMinResemblance = 0.2;

class VectorSink : public delta::Sink {
public:
    bool write(const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), bytes, bytes + length);
        return true;
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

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
            if (old != oldTree.end()) {
                entry.kind = ChangeKind::changed;
                entry.oldSize = old->second.size;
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
            removed.push_back(entry);
        }
        // One reading of each file gives its digest and, where it may be
        // made from another file, its sketch.
        std::vector<Sketch> newSketches(files.size()), oldSketches(files.size());
        Outcome outcome = ForEachInParallel(files.size() + removed.size(), [&](std::size_t i) {
            if (i >= files.size()) {
                PatchEntry& entry = removed[i - files.size()];
                return hash(oldRoot_, entry.path, entry.oldSize, entry.oldDigest, nullptr);
            }
            PatchEntry& entry = files[i];
            const bool sketched = entry.newSize >= kMinReferencedSize;
            Outcome hashed = hash(newRoot_, entry.path, entry.newSize, entry.newDigest,
                                  sketched ? &newSketches[i] : nullptr);
            if (hashed.ok() && entry.kind == ChangeKind::changed)
                hashed = hash(oldRoot_, entry.path, entry.oldSize, entry.oldDigest,
                              sketched ? &oldSketches[i] : nullptr);
            return hashed;
        });
        if (!outcome.ok())
            return outcome;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const PatchEntry& e = files[i];
            if (e.kind == ChangeKind::changed && e.oldSize == e.newSize &&
                e.oldDigest == e.newDigest) {
                ++summary_.unchanged;
                continue;
            }
            if (kept != i) {
                files[kept] = std::move(files[i]);
                newSketches[kept] = std::move(newSketches[i]);
                oldSketches[kept] = std::move(oldSketches[i]);
            }
            ++kept;
        }
        files.resize(kept);
        newSketches.resize(kept);
        oldSketches.resize(kept);
        std::reverse(dirsRemoved.begin(), dirsRemoved.end()); // children first
        for (auto* group : {&dirsAdded, &files, &removed, &dirsRemoved})
            entries_.insert(entries_.end(), group->begin(), group->end());
        newSketches_.resize(entries_.size());
        oldSketches_.resize(entries_.size());
        std::move(newSketches.begin(), newSketches.end(),
                  newSketches_.begin() + static_cast<std::ptrdiff_t>(dirsAdded.size()));
        std::move(oldSketches.begin(), oldSketches.end(),
                  oldSketches_.begin() + static_cast<std::ptrdiff_t>(dirsAdded.size()));
        outcome = checkNames();
        std::string problem;
        if (outcome.ok() && !CheckEntries(entries_, problem))
            return Refuse("the trees differ in a way a patch cannot carry: it " + problem);
        return outcome.ok() ? chooseReferences() : outcome;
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
    // For each new file, the earlier new file it resembles most, where that
    // is more than its old version: files the patch writes anyway then serve
    // as a base, as for copies of one program built alike.
    Outcome chooseReferences() {
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            PatchEntry& chosen = entries_[i];
            if (!HasNewFile(chosen.kind) || chosen.newSize < kMinReferencedSize)
                continue;
            double best = std::max(kMinResemblance, Resemblance(newSketches_[i], oldSketches_[i]));
            for (std::size_t k : candidates) {
                const double resemblance = Resemblance(newSketches_[i], newSketches_[k]);
                if (resemblance > best && entries_[k].newSize + chosen.oldSize <= kMaxBaseSize) {
                    best = resemblance;
                    chosen.references = {static_cast<uint32_t>(k)};
                }
            }
            candidates.push_back(i);
        }
        return {};
    }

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

    // Writes the entry's stream at its offset. With a reference, the stream
    // is made both with and without it, and the smaller one is kept.
    Outcome encode(PatchEntry& entry, File& out, const std::string& patchPath) {
        listener_.fileStarted(entry.path, entry.newSize);
        if (entry.references.empty()) {
            HashingFileSink sink(out, {}, entry.streamOffset);
            Outcome outcome = encodeInto(
                entry, sink, [&] { return sink.error(); }, patchPath);
            entry.streamLength = sink.size();
            return outcome;
        }
        VectorSink with, without;
        Outcome outcome = encodeInto(
            entry, with, [] { return FsError::none; }, patchPath);
        if (!outcome.ok())
            return outcome;
        std::vector<uint32_t> references = std::move(entry.references);
        entry.references.clear();
        outcome = encodeInto(
            entry, without, [] { return FsError::none; }, patchPath);
        if (!outcome.ok())
            return outcome;
        const bool referencePays = with.bytes().size() < without.bytes().size();
        if (referencePays)
            entry.references = std::move(references);
        const std::vector<uint8_t>& stream = referencePays ? with.bytes() : without.bytes();
        FsError error = out.writeAt(entry.streamOffset, stream.data(), stream.size());
        if (error != FsError::none)
            return FsFailure(error, "write", patchPath);
        entry.streamLength = stream.size();
        return {};
    }

    Outcome encodeInto(const PatchEntry& entry, delta::Sink& sink,
                       const std::function<FsError()>& sinkError, const std::string& patchPath) {
        std::string newPath = JoinPath(newRoot_, entry.path);
        std::unique_ptr<File> newFile;
        FsError error = fs_.openRead(newPath, newFile);
        if (error != FsError::none)
            return FsFailure(error, "open", newPath);
        FileSource newSource(*newFile, entry.newSize);
        DeltaBase base;
        for (uint32_t k : entry.references) {
            Outcome outcome =
                base.append(fs_, JoinPath(newRoot_, entries_[k].path), entries_[k].newSize);
            if (!outcome.ok())
                return outcome;
        }
        if (entry.kind == ChangeKind::changed) {
            Outcome outcome = base.append(fs_, JoinPath(oldRoot_, entry.path), entry.oldSize);
            if (!outcome.ok())
                return outcome;
        }
        HashingSource encoded(newSource);
        delta::Status status =
            delta::Encode(base, encoded, sink, [&](uint64_t done, uint64_t total) {
                listener_.fileProgress(done, total);
                return true;
            });
        switch (status) {
        case delta::Status::ok:
            return checkHeldStill(entry, encoded);
        case delta::Status::readFailed:
            if (base.error() != FsError::none)
                return FsFailure(base.error(), "read", base.failedPath());
            return FsFailure(newSource.error(), "read", newPath);
        case delta::Status::writeFailed:
            return FsFailure(sinkError(), "write", patchPath);
        case delta::Status::outOfMemory:
            return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to encode " + entry.path};
        case delta::Status::corrupt:
            break;
        }
        return {PATCH_RESULT_IO_ERROR, "cannot encode " + entry.path};
    }

    // The stream must come from the contents the entry's digests describe.
    Outcome checkHeldStill(const PatchEntry& entry, HashingSource& encoded) {
        std::string newPath = JoinPath(newRoot_, entry.path);
        Digest digest{};
        bool read = encoded.digest(digest);
        if (!read) {
            Outcome outcome = hash(newRoot_, entry.path, entry.newSize, digest, nullptr);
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

    // The file's SHA-256 and, if `sketch` is given, its sketch, from one reading.
    Outcome hash(const std::string& root, const std::string& path, uint64_t size, Digest& digest,
                 Sketch* sketch) {
        std::string full = JoinPath(root, path);
        std::unique_ptr<File> file;
        FsError error = fs_.openRead(full, file);
        Sha256 sha;
        Sketcher sketcher;
        std::vector<uint8_t> buffer(kReadPiece);
        for (uint64_t done = 0; error == FsError::none && done < size;) {
            const auto want =
                static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), size - done));
            std::size_t got = 0;
            error = file->readAt(done, buffer.data(), want, got);
            if (error == FsError::none && got != want)
                error = FsError::io;
            sha.update(buffer.data(), got);
            if (sketch)
                sketcher.update(buffer.data(), got);
            done += got;
        }
        if (error != FsError::none)
            return FsFailure(error, "read", full);
        digest = sha.finish();
        if (sketch)
            *sketch = sketcher.finish();
        return {};
    }

    FileSystem& fs_;
    const std::string& oldRoot_;
    const std::string& newRoot_;
    BuildListener& listener_;
    BuildSummary& summary_;
    std::vector<PatchEntry> entries_;
    // By entry: the sketches of the new and the old version, where taken.
    std::vector<Sketch> newSketches_, oldSketches_;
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
