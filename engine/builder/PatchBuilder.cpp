#include "engine/builder/PatchBuilder.h"

#include "engine/DeltaBase.h"
#include "engine/FileStreams.h"
#include "engine/PatchPath.h"
#include "engine/WorkFiles.h"
#include "engine/builder/BuildChecks.h"
#include "engine/builder/Parallel.h"
#include "engine/builder/Resemblance.h"
#include "engine/delta/DeflateForm.h"
#include "engine/delta/Workers.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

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

// Files smaller than this are not worth a reference.
constexpr uint64_t kMinReferencedSize = 4096;
// A base larger than this would not fit the encoder's old window.
constexpr uint64_t kMaxBaseSize = uint64_t{256} << 20;
// Bridges are looked for among at most this many old versions of a file:
// a bridge from each to each is made.
constexpr std::size_t kMaxBridgeSearch = 8;
// The streams of files up to this size are counted several at a time; each
// encoding takes memory in proportion to its files, so larger ones are
// counted one after the other, each on all cores by itself.
constexpr uint64_t kMaxCountedTogether = uint64_t{4} << 20;
// The streams of files up to this size (new version and base alike) are
// made several at a time, each in memory, and then written in order: one
// after the other, each small file kept one core busy. A batch's files add up
// to at most kEncodedTogetherBytes, as an encoding takes memory in
// proportion to its files.
constexpr uint64_t kMaxEncodedTogether = uint64_t{1} << 20;
constexpr uint64_t kEncodedTogetherBytes = uint64_t{4} << 20;
// Another new file is tried as a reference when the new version resembles
// it at least this much, and more than its own old version.
constexpr double kMinResemblance = 0.2;

// Whether the file at `path` begins as a gzip file does: a cheap look
// before a whole file is read for its deflate form.
bool StartsAsGzip(FileSystem& fs, const std::string& path) {
    std::unique_ptr<File> file;
    uint8_t magic[2] = {};
    std::size_t got = 0;
    return fs.openRead(path, file) == FsError::none &&
           file->readAt(0, magic, sizeof magic, got) == FsError::none && got == sizeof magic &&
           magic[0] == 0x1F && magic[1] == 0x8B;
}

// Counts a stream's bytes without keeping them.
class CountingSink : public delta::Sink {
public:
    bool write(const void*, std::size_t length) override {
        bytes_ += length;
        return true;
    }
    uint64_t bytes() const { return bytes_; }

private:
    uint64_t bytes_ = 0;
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

// The file or directory at one path in every tree: one node per baseline,
// and the new tree's.
struct PathNodes {
    std::vector<Node> old;
    Node updated;
};

class Builder {
public:
    Builder(FileSystem& fs, const std::vector<Baseline>& baselines, const std::string& newRoot,
            BuildListener& listener, BuildSummary& summary)
        : fs_(fs), baselines_(baselines), newRoot_(newRoot), listener_(listener),
          summary_(summary) {}

    Outcome compare(const std::vector<Tree>& oldTrees, const Tree& newTree) {
        for (std::size_t b = 0; b < oldTrees.size(); ++b) {
            for (const auto& [path, node] : oldTrees[b]) {
                PathNodes& nodes = scanned_[path];
                nodes.old.resize(oldTrees.size());
                nodes.old[b] = node;
            }
        }
        for (const auto& [path, node] : newTree) {
            PathNodes& nodes = scanned_[path];
            nodes.old.resize(oldTrees.size());
            nodes.updated = node;
        }
        std::vector<PatchEntry> dirsAdded, files, removed, dirsRemoved;
        for (const auto& [path, nodes] : scanned_) {
            NodeKind kind = nodes.updated.kind;
            for (const Node& old : nodes.old) {
                if (kind == NodeKind::missing)
                    kind = old.kind;
                if (old.kind != NodeKind::missing && old.kind != kind)
                    return Refuse(EscapeName(path) +
                                  " is a file in one tree and a directory in another");
            }
            const bool inAllOld =
                std::all_of(nodes.old.begin(), nodes.old.end(),
                            [](const Node& old) { return old.kind != NodeKind::missing; });
            PatchEntry entry;
            entry.path = path;
            if (kind == NodeKind::directory) {
                if (nodes.updated.kind == NodeKind::directory && inAllOld)
                    continue;
                entry.kind = nodes.updated.kind == NodeKind::directory
                                 ? ChangeKind::directoryAdded
                                 : ChangeKind::directoryRemoved;
                (nodes.updated.kind == NodeKind::directory ? dirsAdded : dirsRemoved)
                    .push_back(entry);
                continue;
            }
            if (nodes.updated.kind == NodeKind::file) {
                entry.newSize = nodes.updated.size;
                entry.flags = nodes.updated.executable ? kEntryExecutable : 0;
                files.push_back(entry);
            } else {
                entry.kind = ChangeKind::removed;
                removed.push_back(entry);
            }
        }
        std::vector<Found> found(files.size() + removed.size());
        auto entryAt = [&](std::size_t i) -> PatchEntry& {
            return i < files.size() ? files[i] : removed[i - files.size()];
        };
        std::vector<std::vector<Version>> versions;
        Outcome outcome = readVersions(found.size(), entryAt, versions);
        // Every file read at once held segments of its own; encoding holds
        // those of two digests.
        pool_.releaseBuffers();
        if (!outcome.ok())
            return outcome;
        for (std::size_t i = 0; i < found.size(); ++i)
            findSources(entryAt(i), scanned_.at(entryAt(i).path), versions[i], found[i]);
        // Every baseline holds the new version already: nothing to do.
        std::vector<Sketch> newSketches;
        std::vector<std::vector<Sketch>> oldSketches;
        auto keep = [&](std::vector<PatchEntry>& group, std::size_t first) {
            std::vector<PatchEntry> kept;
            for (std::size_t i = 0; i < group.size(); ++i) {
                Found& sources = found[first + i];
                if (sources.sources.empty()) {
                    ++summary_.unchanged;
                    continue;
                }
                static_cast<PatchSource&>(group[i]) = sources.sources.front();
                group[i].otherSources.assign(sources.sources.begin() + 1, sources.sources.end());
                kept.push_back(std::move(group[i]));
                if (&group == &files) {
                    newSketches.push_back(std::move(sources.newSketch));
                    oldSketches.push_back(std::move(sources.oldSketches));
                }
            }
            group = std::move(kept);
        };
        const std::size_t firstRemoved = files.size();
        keep(files, 0);
        keep(removed, firstRemoved);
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
    // Where a source's old version is read: the first baseline that holds it.
    static std::size_t firstBaseline(const PatchSource& source) {
        std::size_t b = 0;
        while (!(source.releases & (uint32_t{1} << b)))
            ++b;
        return b;
    }
    const std::string& oldRoot(const PatchSource& source) const {
        return baselines_[firstBaseline(source)].directory;
    }

    // Adds baseline `b` to the source that holds `size` bytes of `digest`;
    // false when there is none.
    static bool AddToSource(std::vector<PatchSource>& sources, std::size_t b, uint64_t size,
                            const Digest& digest) {
        for (PatchSource& source : sources) {
            if (source.oldSize == size && source.oldDigest == digest) {
                source.releases |= uint32_t{1} << b;
                return true;
            }
        }
        return false;
    }

    // What the files at one path were found to be: the sources, and the
    // sketches of the new version and of each source's old version.
    struct Found {
        std::vector<PatchSource> sources;
        Sketch newSketch;
        std::vector<Sketch> oldSketches;
    };

    // A gzip file's choice between the stream through its deflate forms and
    // the stream of its bytes, made on the workers.
    struct FormChoice {
        PatchEntry* entry = nullptr;
        PatchSource* source = nullptr;
        std::optional<delta::Background> making;
        Outcome outcome;
        uint64_t formSize = 0;       // 0: coded as bytes
        std::vector<uint8_t> stream; // through the forms
    };

    // Whether an encoding tells the listener how far it got: not one made
    // on another thread than the builder's.
    enum class Reporting { reported, quiet };

    // What one reading of a file gave: its digest and, where it may be made
    // from another file, its sketch.
    struct Version {
        Digest digest{};
        Sketch sketch;
    };
    // Reads every version of the `count` entries at `entryAt`, all on all
    // cores at once: the old and new versions of one large file side by side.
    // By entry, `versions` holds the new version's reading, then each
    // baseline's.
    Outcome readVersions(std::size_t count, const std::function<PatchEntry&(std::size_t)>& entryAt,
                         std::vector<std::vector<Version>>& versions) {
        struct Job {
            std::size_t entry, version; // version 0: the new one; b + 1: baseline b's
        };
        std::vector<Job> jobs;
        versions.assign(count, std::vector<Version>(baselines_.size() + 1));
        for (std::size_t i = 0; i < count; ++i) {
            const PathNodes& nodes = scanned_.at(entryAt(i).path);
            if (nodes.updated.kind == NodeKind::file)
                jobs.push_back({i, 0});
            for (std::size_t b = 0; b < nodes.old.size(); ++b) {
                if (nodes.old[b].kind != NodeKind::missing)
                    jobs.push_back({i, b + 1});
            }
        }
        // The largest first, so that none is left to read alone at the end.
        auto sizeOf = [&](const Job& job) {
            const PathNodes& nodes = scanned_.at(entryAt(job.entry).path);
            return job.version == 0 ? nodes.updated.size : nodes.old[job.version - 1].size;
        };
        std::stable_sort(jobs.begin(), jobs.end(),
                         [&](const Job& a, const Job& b) { return sizeOf(a) > sizeOf(b); });
        // A file refers only to another new one: with fewer than two that
        // could, no sketch is ever compared (reading one large file took
        // 15-30 % longer with its sketch).
        std::size_t referable = 0;
        for (std::size_t i = 0; i < count; ++i)
            referable += mayBeReferenced(scanned_.at(entryAt(i).path)) ? 1 : 0;
        return ForEachInParallel(jobs.size(), [&](std::size_t j) {
            const Job& job = jobs[j];
            const PatchEntry& entry = entryAt(job.entry);
            const PathNodes& nodes = scanned_.at(entry.path);
            const bool sketched = referable >= 2 && mayBeReferenced(nodes);
            Version& version = versions[job.entry][job.version];
            const std::string& root =
                job.version == 0 ? newRoot_ : baselines_[job.version - 1].directory;
            return hash(root, entry.path, sizeOf(job), version.digest,
                        sketched ? &version.sketch : nullptr);
        });
    }

    static bool mayBeReferenced(const PathNodes& nodes) {
        return nodes.updated.kind == NodeKind::file && nodes.updated.size >= kMinReferencedSize;
    }

    // One source per distinct old content among the baselines, and for a
    // file of the new tree an absent one for the baselines without it; none
    // where every baseline holds the new version already.
    void findSources(PatchEntry& entry, const PathNodes& nodes, std::vector<Version>& read,
                     Found& found) {
        const bool updated = nodes.updated.kind == NodeKind::file;
        if (updated) {
            entry.newDigest = read[0].digest;
            found.newSketch = std::move(read[0].sketch);
        }
        uint32_t absent = 0;
        for (std::size_t b = 0; b < nodes.old.size(); ++b) {
            if (nodes.old[b].kind == NodeKind::missing) {
                absent |= uint32_t{1} << b;
                continue;
            }
            const uint64_t size = nodes.old[b].size;
            const Digest& digest = read[b + 1].digest;
            if (updated && size == entry.newSize && digest == entry.newDigest)
                continue;
            if (!AddToSource(found.sources, b, size, digest)) {
                PatchSource source;
                source.oldSize = size;
                source.oldDigest = digest;
                source.releases = uint32_t{1} << b;
                found.sources.push_back(source);
                found.oldSketches.push_back(std::move(read[b + 1].sketch));
            }
        }
        if (!updated)
            return;
        if (absent != 0) {
            PatchSource none;
            none.absent = true;
            none.releases = absent;
            found.sources.push_back(none);
            found.oldSketches.emplace_back();
        }
        entry.kind = found.sources.size() == 1 && found.sources.front().absent
                         ? ChangeKind::added
                         : ChangeKind::changed;
    }

    // For each new file, the earlier new file it resembles most, where that
    // is more than the source's old version: files the patch writes anyway
    // then serve as a base, as for copies of one program built alike.
    Outcome chooseReferences() {
        std::vector<std::size_t> candidates;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            PatchEntry& entry = entries_[i];
            if (!HasNewFile(entry.kind) || entry.newSize < kMinReferencedSize)
                continue;
            for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
                PatchSource& source = s == 0 ? entry : entry.otherSources[s - 1];
                double best =
                    std::max(kMinResemblance, Resemblance(newSketches_[i], oldSketches_[i][s]));
                for (std::size_t k : candidates) {
                    const double resemblance = Resemblance(newSketches_[i], newSketches_[k]);
                    if (resemblance > best &&
                        entries_[k].newSize + source.oldSize <= kMaxBaseSize) {
                        best = resemblance;
                        source.references = {static_cast<uint32_t>(k)};
                    }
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
        // The entry table holds the references, and the streams follow it:
        // which references stay must be known before any stream is placed.
        Outcome kept = keepReferencesThatPay(patchPath);
        if (kept.ok()) {
            // Bridges leave gzip files coded through their forms alone: they
            // wait for the forms of a file with several old versions, which
            // alone may have bridges. Other streams are made meanwhile.
            startDeflateForms(patchPath);
            if (HasSeveralSources(formChoices_))
                kept = settleDeflateForms();
        }
        if (kept.ok())
            kept = chooseBridges(patchPath);
        if (!kept.ok())
            return kept;
        Patch patch;
        patch.baselines.clear();
        for (const Baseline& baseline : baselines_)
            patch.baselines.push_back(baseline.name);
        patch.entries = entries_;
        // The table holds the streams' lengths, so it is only known in full
        // once they are written; with none written it is its smallest.
        if (entries_.size() > kMaxEntries || EncodeEntryTable(patch).size() > kMaxTableSize)
            return Refuse("the trees differ in too many paths for one patch");
        uint64_t offset = kHeaderSize;
        std::vector<Stream> streams;
        for (PatchEntry& entry : entries_) {
            if (!HasStream(entry.kind))
                continue;
            for (std::size_t s = 0; s < entry.sourceCount(); ++s)
                streams.push_back({&entry, s == 0 ? entry : entry.otherSources[s - 1]});
        }
        for (std::size_t first = 0; first < streams.size();) {
            const std::size_t end = endOfBatch(streams, first);
            Outcome outcome =
                end > first + 1
                    ? encodeBatch(streams, first, end, out, offset, patchPath)
                    : encode(*streams[first].entry, streams[first].source, out, offset, patchPath);
            if (!outcome.ok())
                return outcome;
            first = std::max(end, first + 1);
        }
        if (Outcome settled = settleDeflateForms(); !settled.ok())
            return settled;
        patch.entries = entries_;
        std::vector<uint8_t> table = EncodeEntryTable(patch);
        if (table.size() > kMaxTableSize)
            return Refuse("the trees differ in too many paths for one patch");
        std::vector<uint8_t> header = EncodeHeader(table.size());
        FsError error = out.writeAt(0, header.data(), header.size());
        if (error == FsError::none)
            error = out.writeAt(offset, table.data(), table.size());
        if (error != FsError::none)
            return FsFailure(error, "write", patchPath);
        offset += table.size();

        // The digest covers the whole file, its own field read as zeros.
        Digest digest{};
        error = DigestFile(out, offset, pool_, digest);
        if (error == FsError::none)
            error = out.writeAt(kDigestOffset, digest.data(), digest.size());
        if (error != FsError::none)
            return FsFailure(error, "write", patchPath);
        summary_.patchBytes = offset;
        return {};
    }

    // Drops each reference that does not make its source's stream smaller:
    // the stream is made both ways and only counted.
    Outcome keepReferencesThatPay(const std::string& patchPath) {
        std::vector<Stream> referring;
        for (PatchEntry& entry : entries_) {
            if (!HasStream(entry.kind))
                continue;
            for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
                PatchSource& source = s == 0 ? entry : entry.otherSources[s - 1];
                if (!source.references.empty())
                    referring.push_back({&entry, source});
            }
        }
        std::vector<uint64_t> with(referring.size()), without(referring.size());
        auto count = [&](std::size_t i) {
            const Stream& stream = referring[i];
            PatchSource plain = stream.source;
            plain.references.clear();
            const auto none = [] { return FsError::none; };
            CountingSink withSink, withoutSink;
            Outcome outcome = encodeInto(*stream.entry, stream.source, withSink, none, patchPath);
            if (outcome.ok())
                outcome = encodeInto(*stream.entry, plain, withoutSink, none, patchPath);
            with[i] = withSink.bytes();
            without[i] = withoutSink.bytes();
            return outcome;
        };
        for (std::size_t first = 0; first < referring.size();) {
            const std::size_t end = endOfBatch(referring, first);
            Outcome outcome;
            if (end > first + 1) {
                reportProgress_ = false;
                outcome =
                    ForEachInParallel(end - first, [&](std::size_t i) { return count(first + i); });
                reportProgress_ = true;
            } else {
                outcome = count(first);
            }
            if (!outcome.ok())
                return outcome;
            first = std::max(end, first + 1);
        }
        for (std::size_t i = 0; i < referring.size(); ++i) {
            if (with[i] >= without[i])
                referring[i].source.references.clear();
        }
        return {};
    }

    // Old versions of one file that differ little from each other share one
    // delta to the new version: the others reach its old version through
    // bridges, each a small delta to another old version. Every stream an
    // old version could have is made and only counted, on all cores, then
    // each gets its own stream or a bridge as layOutBridges finds cheapest.
    Outcome chooseBridges(const std::string& patchPath) {
        struct Candidates {
            PatchEntry* entry;
            std::vector<std::size_t> present;          // the sources that are files
            std::vector<uint64_t> own;                 // by present source
            std::vector<std::vector<uint64_t>> bridge; // from one present source to another
        };
        std::vector<Candidates> files;
        struct Count {
            std::size_t file, from, to; // `to` == `from`: its own stream
        };
        std::vector<Count> together, alone;
        for (PatchEntry& entry : entries_) {
            Candidates file{&entry, {}, {}, {}};
            for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
                if (!entry.source(s).absent)
                    file.present.push_back(s);
            }
            const std::size_t n = file.present.size();
            // A gzip file coded through its deflate forms has a small stream
            // from each old version already; bridges, coded as bytes, would
            // only be larger.
            if (entry.kind != ChangeKind::changed || n < 2 || n > kMaxBridgeSearch ||
                HasDeflateForm(entry))
                continue;
            uint64_t largest = entry.newSize, smallest = UINT64_MAX;
            for (std::size_t s : file.present) {
                largest = std::max(largest, entry.source(s).oldSize);
                smallest = std::min(smallest, entry.source(s).oldSize);
            }
            if (smallest > kMaxBridgedSize)
                continue;
            std::vector<Count>& counts = largest <= kMaxCountedTogether ? together : alone;
            file.own.assign(n, 0);
            file.bridge.assign(n, std::vector<uint64_t>(n, UINT64_MAX));
            for (std::size_t a = 0; a < n; ++a) {
                for (std::size_t b = 0; b < n; ++b) {
                    if (b == a || entry.source(file.present[b]).oldSize <= kMaxBridgedSize)
                        counts.push_back({files.size(), a, b});
                }
            }
            files.push_back(std::move(file));
        }
        auto count = [&](const Count& job) {
            Candidates& file = files[job.file];
            const PatchEntry& entry = *file.entry;
            const std::size_t a = job.from, b = job.to;
            const PatchSource& from = entry.source(file.present[a]);
            const auto none = [] { return FsError::none; };
            CountingSink sink;
            Outcome counted = a == b ? encodeInto(entry, from, sink, none, patchPath)
                                     : encodeBridgeInto(entry, from, entry.source(file.present[b]),
                                                        sink, none, patchPath);
            (a == b ? file.own[a] : file.bridge[a][b]) = sink.bytes();
            return counted;
        };
        reportProgress_ = false;
        Outcome outcome =
            ForEachInParallel(together.size(), [&](std::size_t i) { return count(together[i]); });
        for (std::size_t i = 0; outcome.ok() && i < alone.size(); ++i)
            outcome = count(alone[i]);
        reportProgress_ = true;
        if (!outcome.ok())
            return outcome;
        for (Candidates& file : files) {
            const std::size_t n = file.present.size();
            const std::vector<std::size_t> next = layOutBridges(file.own, file.bridge);
            for (std::size_t a = 0; a < n; ++a) {
                if (next[a] == n)
                    continue;
                const std::size_t s = file.present[a];
                PatchSource& source = s == 0 ? *file.entry : file.entry->otherSources[s - 1];
                source.bridge = true;
                source.bridgeTo = static_cast<uint8_t>(file.present[next[a]]);
                source.references.clear();
            }
        }
        return {};
    }

    // A changed gzip file whose old and new versions both have a deflate
    // form is coded through them, and that stream kept, as made, where it
    // is under a quarter of the new version (a stream of the bytes could
    // then save little) or under the stream of the bytes, coded to compare:
    // a gzip file's bytes are slow to code, as they barely compress. Only a
    // source with a stream of its own from its old version alone may be so
    // coded. Each candidate is chosen on the workers, while the streams
    // before it are made: a small tree's other streams took as long.
    void startDeflateForms(const std::string& patchPath) {
        for (PatchEntry& entry : entries_) {
            for (std::size_t s = 0; entry.kind == ChangeKind::changed && s < entry.sourceCount();
                 ++s) {
                PatchSource& source = s == 0 ? entry : entry.otherSources[s - 1];
                if (!mayHaveDeflateForm(entry, source) ||
                    !StartsAsGzip(fs_, JoinPath(oldRoot(source), entry.path)) ||
                    !StartsAsGzip(fs_, JoinPath(newRoot_, entry.path)))
                    continue;
                auto choice = std::make_unique<FormChoice>();
                choice->entry = &entry;
                choice->source = &source;
                FormChoice* chosen = choice.get();
                formChoiceOf_.emplace(&source, chosen);
                formChoices_.emplace_back(std::move(choice));
                chosen->making.emplace([this, chosen, patchPath] {
                    chosen->outcome = chooseDeflateForm(*chosen, patchPath);
                });
            }
        }
    }

    Outcome chooseDeflateForm(FormChoice& choice, const std::string& patchPath) {
        const PatchEntry& entry = *choice.entry;
        std::vector<uint8_t> oldForm, newForm;
        bool found = false;
        Outcome made = deflateForms(entry, *choice.source, oldForm, newForm, found);
        if (!made.ok() || !found)
            return made;
        delta::MemorySink through;
        made = encodeForms(oldForm, newForm, through, entry.path);
        if (!made.ok())
            return made;
        uint64_t plain = UINT64_MAX;
        if (through.bytes.size() * 4 >= entry.newSize) {
            CountingSink sink;
            made = encodeInto(
                entry, *choice.source, sink, [] { return FsError::none; }, patchPath,
                Reporting::quiet);
            plain = sink.bytes();
        }
        if (made.ok() && through.bytes.size() < plain) {
            choice.formSize = newForm.size();
            choice.stream = std::move(through.bytes);
        }
        return made;
    }

    static bool HasSeveralSources(const std::vector<std::unique_ptr<FormChoice>>& choices) {
        return std::any_of(choices.begin(), choices.end(),
                           [](const auto& choice) { return choice->entry->sourceCount() > 1; });
    }

    // Waits for every choice, and marks the sources coded through their
    // forms; the first failure, in the order of the entries.
    Outcome settleDeflateForms() {
        for (const auto& choice : formChoices_) {
            Outcome outcome = waitFor(*choice);
            if (!outcome.ok())
                return outcome;
            if (choice->formSize != 0) {
                choice->source->deflateForm = true;
                choice->source->formSize = choice->formSize;
            }
        }
        return {};
    }

    static Outcome waitFor(FormChoice& choice) {
        try {
            choice.making->wait();
        } catch (const std::bad_alloc&) {
            return {PATCH_RESULT_OUT_OF_MEMORY,
                    "not enough memory to encode " + choice.entry->path};
        }
        return choice.outcome;
    }

    // The choice made for `source`, if it was a candidate.
    FormChoice* formChoiceOf(const PatchSource& source) const {
        auto found = formChoiceOf_.find(&source);
        return found == formChoiceOf_.end() ? nullptr : found->second;
    }

    static bool HasDeflateForm(const PatchEntry& entry) {
        for (std::size_t s = 0; s < entry.sourceCount(); ++s) {
            if (entry.source(s).deflateForm)
                return true;
        }
        return false;
    }

    // Chosen before bridges, which then leave such files alone.
    static bool mayHaveDeflateForm(const PatchEntry& entry, const PatchSource& source) {
        return !source.absent && source.references.empty() &&
               source.oldSize <= delta::kMaxDeflateFormFile &&
               entry.newSize <= delta::kMaxDeflateFormFile;
    }

    // The deflate forms of the source's old version and of the new version;
    // `found` when both have one. The two are made at once: each takes
    // milliseconds, which the file's stream waits for.
    Outcome deflateForms(const PatchEntry& entry, const PatchSource& source,
                         std::vector<uint8_t>& oldForm, std::vector<uint8_t>& newForm,
                         bool& found) {
        struct FormOf {
            std::string path;
            uint64_t size;
            const Digest& digest;
            std::vector<uint8_t>& form;
            bool found = false;
        };
        FormOf versions[] = {
            {JoinPath(oldRoot(source), entry.path), source.oldSize, source.oldDigest, oldForm},
            {JoinPath(newRoot_, entry.path), entry.newSize, entry.newDigest, newForm},
        };
        Outcome outcome = ForEachInParallel(2, [&](std::size_t i) {
            FormOf& version = versions[i];
            std::vector<uint8_t> bytes;
            Outcome read = readWhole(version.path, version.size, version.digest, bytes);
            if (read.ok())
                version.found = delta::ToDeflateForm(bytes.data(), bytes.size(), version.form);
            return read;
        });
        found = outcome.ok() && versions[0].found && versions[1].found;
        return outcome;
    }

    // The `size` bytes of the file at `path`, which must still be the
    // version of `digest` scanned.
    Outcome readWhole(const std::string& path, uint64_t size, const Digest& digest,
                      std::vector<uint8_t>& bytes) {
        DeltaBase file;
        Outcome outcome = file.append(fs_, path, size);
        if (!outcome.ok())
            return outcome;
        bytes.resize(static_cast<std::size_t>(size));
        if (!file.readAt(0, bytes.data(), bytes.size()))
            return FsFailure(file.error(), "read", path);
        if (DigestOfBytes(bytes.data(), bytes.size()) != digest)
            return ChangedDuringBuild(path);
        return {};
    }

    // The stream of a source coded through the deflate forms, as made when
    // it was chosen; its files were checked then.
    static Outcome writeFormStream(const FormChoice& choice, delta::Sink& sink,
                                   const std::function<FsError()>& sinkError,
                                   const std::string& patchPath) {
        if (!sink.write(choice.stream.data(), choice.stream.size()))
            return FsFailure(sinkError(), "write", patchPath);
        return {};
    }

    Outcome encodeForms(const std::vector<uint8_t>& oldForm, const std::vector<uint8_t>& newForm,
                        delta::Sink& sink, const std::string& path) {
        DeltaBase base, made;
        base.append(oldForm);
        made.append(newForm);
        switch (delta::Encode(base, made, sink)) {
        case delta::Status::ok:
            return {};
        case delta::Status::outOfMemory:
            return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to encode " + path};
        case delta::Status::writeFailed:
        case delta::Status::readFailed:
        case delta::Status::corrupt:
            break;
        }
        return {PATCH_RESULT_IO_ERROR, "cannot encode " + path};
    }

    // For each old version, the one its bridge leads to, or n where it keeps
    // its own stream: a forest whose roots have their own streams, each
    // bridge at most kMaxBridgeChain steps from one. Grown from each old
    // version as the first root in turn, by adding the old version that costs
    // least to reach what is there already; the cheapest forest is taken.
    static std::vector<std::size_t>
    layOutBridges(const std::vector<uint64_t>& own,
                  const std::vector<std::vector<uint64_t>>& bridge) {
        const std::size_t n = own.size();
        uint64_t bestCost = UINT64_MAX;
        std::vector<std::size_t> best(n, n);
        for (std::size_t first = 0; first < n; ++first) {
            std::vector<std::size_t> next(n, n), depth(n, 0);
            std::vector<bool> placed(n, false);
            placed[first] = true;
            uint64_t cost = own[first];
            for (std::size_t added = 1; added < n; ++added) {
                std::size_t pick = n, to = n;
                uint64_t cheapest = UINT64_MAX;
                for (std::size_t a = 0; a < n; ++a) {
                    if (placed[a])
                        continue;
                    if (own[a] < cheapest) {
                        cheapest = own[a];
                        pick = a;
                        to = n;
                    }
                    for (std::size_t b = 0; b < n; ++b) {
                        if (placed[b] && depth[b] < kMaxBridgeChain && bridge[a][b] < cheapest) {
                            cheapest = bridge[a][b];
                            pick = a;
                            to = b;
                        }
                    }
                }
                placed[pick] = true;
                next[pick] = to;
                depth[pick] = to == n ? 0 : depth[to] + 1;
                cost += cheapest;
            }
            if (cost < bestCost) {
                bestCost = cost;
                best = next;
            }
        }
        return best;
    }

    // A stream the patch carries, in the order of the file.
    struct Stream {
        const PatchEntry* entry;
        PatchSource& source;
    };

    // The bytes of the files a stream is made of: its new version and its base.
    uint64_t filesOf(const Stream& stream) const {
        const PatchSource& source = stream.source;
        uint64_t base = 0;
        if (source.bridge) {
            base = source.oldSize + stream.entry->source(source.bridgeTo).oldSize;
        } else {
            base = stream.entry->newSize + (source.absent ? 0 : source.oldSize);
            for (uint32_t k : source.references)
                base += entries_[k].newSize;
        }
        return base;
    }

    // Where the batch of small streams that starts at `first` ends; `first`
    // itself where that stream is not small.
    std::size_t endOfBatch(const std::vector<Stream>& streams, std::size_t first) const {
        const std::size_t most = std::max(std::thread::hardware_concurrency(), 1u);
        uint64_t bytes = 0;
        std::size_t end = first;
        while (end < streams.size() && end - first < most) {
            const uint64_t files = filesOf(streams[end]);
            if (files > kMaxEncodedTogether || bytes + files > kEncodedTogetherBytes)
                break;
            bytes += files;
            ++end;
        }
        return end;
    }

    // Makes the streams from `first` to `end` on all cores, each in memory,
    // then writes them in order from `offset` on.
    Outcome encodeBatch(const std::vector<Stream>& streams, std::size_t first, std::size_t end,
                        File& out, uint64_t& offset, const std::string& patchPath) {
        std::vector<delta::MemorySink> made(end - first);
        reportProgress_ = false;
        Outcome outcome = ForEachInParallel(made.size(), [&](std::size_t i) {
            return encodeStream(
                *streams[first + i].entry, streams[first + i].source, made[i],
                [] { return FsError::none; }, patchPath);
        });
        reportProgress_ = true;
        for (std::size_t i = 0; outcome.ok() && i < made.size(); ++i) {
            const PatchEntry& entry = *streams[first + i].entry;
            PatchSource& source = streams[first + i].source;
            listener_.fileStarted(entry.path, entry.newSize);
            FileSink sink(out, offset);
            const std::vector<uint8_t>& bytes = made[i].bytes;
            if (!sink.write(bytes.data(), bytes.size()))
                return FsFailure(sink.error(), "write", patchPath);
            listener_.fileProgress(entry.newSize, entry.newSize);
            source.streamOffset = offset;
            source.streamLength = sink.size();
            offset += source.streamLength;
        }
        return outcome;
    }

    // Writes the source's stream at `offset`, and moves it past.
    Outcome encode(const PatchEntry& entry, PatchSource& source, File& out, uint64_t& offset,
                   const std::string& patchPath) {
        listener_.fileStarted(entry.path, entry.newSize);
        FileSink sink(out, offset);
        Outcome outcome = encodeStream(
            entry, source, sink, [&] { return sink.error(); }, patchPath);
        source.streamOffset = offset;
        source.streamLength = sink.size();
        offset += source.streamLength;
        return outcome;
    }

    // The source's stream: a bridge's or its own.
    Outcome encodeStream(const PatchEntry& entry, const PatchSource& source, delta::Sink& sink,
                         const std::function<FsError()>& sinkError, const std::string& patchPath) {
        if (FormChoice* choice = formChoiceOf(source)) {
            Outcome chosen = waitFor(*choice);
            if (!chosen.ok())
                return chosen;
            if (choice->formSize != 0)
                return writeFormStream(*choice, sink, sinkError, patchPath);
        }
        return source.bridge ? encodeBridgeInto(entry, source, entry.source(source.bridgeTo), sink,
                                                sinkError, patchPath)
                             : encodeInto(entry, source, sink, sinkError, patchPath);
    }

    // The stream that makes the new version from `source`.
    Outcome encodeInto(const PatchEntry& entry, const PatchSource& source, delta::Sink& sink,
                       const std::function<FsError()>& sinkError, const std::string& patchPath,
                       Reporting reporting = Reporting::reported) {
        DeltaBase base;
        for (uint32_t k : source.references) {
            Outcome outcome =
                base.append(fs_, JoinPath(newRoot_, entries_[k].path), entries_[k].newSize);
            if (!outcome.ok())
                return outcome;
        }
        if (!source.absent) {
            Outcome outcome =
                base.append(fs_, JoinPath(oldRoot(source), entry.path), source.oldSize);
            if (!outcome.ok())
                return outcome;
        }
        const std::string newPath = JoinPath(newRoot_, entry.path);
        Digest encoded{};
        Outcome outcome = encodeFile(base, newRoot_, entry.path, entry.newSize, sink, sinkError,
                                     patchPath, encoded, reporting);
        if (outcome.ok() && encoded != entry.newDigest)
            return ChangedDuringBuild(newPath);
        const PathNodes& nodes = scanned_.at(entry.path);
        if (outcome.ok())
            outcome = CheckHeldStill(fs_, newPath, nodes.updated.info);
        if (outcome.ok() && !source.absent)
            outcome = CheckHeldStill(fs_, JoinPath(oldRoot(source), entry.path),
                                     nodes.old[firstBaseline(source)].info);
        return outcome;
    }

    // The stream of a bridge, which makes `to`'s old version from `from`'s.
    Outcome encodeBridgeInto(const PatchEntry& entry, const PatchSource& from,
                             const PatchSource& to, delta::Sink& sink,
                             const std::function<FsError()>& sinkError,
                             const std::string& patchPath) {
        const std::string fromPath = JoinPath(oldRoot(from), entry.path);
        const std::string toPath = JoinPath(oldRoot(to), entry.path);
        DeltaBase base;
        Outcome outcome = base.append(fs_, fromPath, from.oldSize);
        Digest encoded{};
        if (outcome.ok())
            outcome = encodeFile(base, oldRoot(to), entry.path, to.oldSize, sink, sinkError,
                                 patchPath, encoded);
        if (outcome.ok() && encoded != to.oldDigest)
            return ChangedDuringBuild(toPath);
        const PathNodes& nodes = scanned_.at(entry.path);
        if (outcome.ok())
            outcome = CheckHeldStill(fs_, fromPath, nodes.old[firstBaseline(from)].info);
        if (outcome.ok())
            outcome = CheckHeldStill(fs_, toPath, nodes.old[firstBaseline(to)].info);
        return outcome;
    }

    // Encodes the file `relative` of the tree at `root` against `base`;
    // `digest` is that of the bytes encoded.
    Outcome encodeFile(DeltaBase& base, const std::string& root, const std::string& relative,
                       uint64_t size, delta::Sink& sink, const std::function<FsError()>& sinkError,
                       const std::string& patchPath, Digest& digest,
                       Reporting reporting = Reporting::reported) {
        const std::string path = JoinPath(root, relative);
        std::unique_ptr<File> file;
        FsError error = fs_.openRead(path, file);
        if (error != FsError::none)
            return FsFailure(error, "open", path);
        FileSource source(*file, size);
        HashingSource encoded(source, pool_);
        delta::Status status =
            delta::Encode(base, encoded, sink, [&](uint64_t done, uint64_t total) {
                if (reporting == Reporting::reported && reportProgress_)
                    listener_.fileProgress(done, total);
                return true;
            });
        switch (status) {
        case delta::Status::ok:
            if (encoded.digest(digest))
                return {};
            return hash(root, relative, size, digest, nullptr);
        case delta::Status::readFailed:
            if (base.error() != FsError::none)
                return FsFailure(base.error(), "read", base.failedPath());
            return FsFailure(source.error(), "read", path);
        case delta::Status::writeFailed:
            return FsFailure(sinkError(), "write", patchPath);
        case delta::Status::outOfMemory:
            return {PATCH_RESULT_OUT_OF_MEMORY, "not enough memory to encode " + path};
        case delta::Status::corrupt:
            break;
        }
        return {PATCH_RESULT_IO_ERROR, "cannot encode " + path};
    }

    // The file's digest and, if `sketch` is given, its sketch, from one
    // reading; each segment read is sketched beside its hashing, on the pool.
    Outcome hash(const std::string& root, const std::string& path, uint64_t size, Digest& digest,
                 Sketch* sketch) {
        std::string full = JoinPath(root, path);
        std::unique_ptr<File> file;
        FsError error = fs_.openRead(full, file);
        SegmentSketcher sketcher;
        FileDigester::SegmentTask sketchInside;
        if (sketch)
            sketchInside = [&](const uint8_t* bytes, std::size_t length) {
                sketcher.inside(bytes, length);
            };
        FileDigester digester(pool_, std::move(sketchInside));
        for (uint64_t done = 0; error == FsError::none && done < size;) {
            // A whole segment at a time, as the sketcher takes them.
            const auto want =
                static_cast<std::size_t>(std::min<uint64_t>(digester.room(), size - done));
            uint8_t* bytes = digester.space();
            std::size_t got = 0;
            error = file->readAt(done, bytes, want, got);
            if (error == FsError::none && got != want)
                error = FsError::io;
            if (sketch)
                sketcher.boundary(bytes, got);
            digester.filled(got);
            done += got;
        }
        if (error != FsError::none)
            return FsFailure(error, "read", full);
        digest = digester.finish();
        if (sketch)
            *sketch = sketcher.finish();
        return {};
    }

    FileSystem& fs_;
    // Digests files on all cores, shared by the jobs that read them side by side.
    DigestPool pool_;
    const std::vector<Baseline>& baselines_;
    const std::string& newRoot_;
    BuildListener& listener_;
    BuildSummary& summary_;
    std::vector<PatchEntry> entries_;
    // By entry: the sketch of the new version and of each source's old
    // version, where taken.
    std::vector<Sketch> newSketches_;
    std::vector<std::vector<Sketch>> oldSketches_;
    std::map<std::string, PathNodes> scanned_; // every path of every tree
    // Off while streams are counted on several threads: the listener hears
    // from the calling thread only.
    bool reportProgress_ = true;
    // The gzip files that may be coded through their deflate forms, in the
    // order of the entries, each chosen on the workers. Last: the choices
    // still being made use the members above, and are waited for first.
    std::vector<std::unique_ptr<FormChoice>> formChoices_;
    std::map<const PatchSource*, FormChoice*> formChoiceOf_;
};

} // namespace

Outcome BuildPatch(FileSystem& fs, const std::vector<Baseline>& baselines,
                   const std::string& newDirectory, const std::string& patchPath,
                   BuildListener& listener, BuildSummary& summary) {
    summary = {};
    if (baselines.empty() || baselines.size() > kMaxBaselines)
        return Refuse("a patch is for 1 to " + std::to_string(kMaxBaselines) + " old versions");
    for (const Baseline& baseline : baselines) {
        if (baseline.name.empty() || baseline.name.size() > kMaxBaselineName ||
            std::any_of(baseline.name.begin(), baseline.name.end(),
                        [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7f; }))
            return Refuse("a release name is 1 to " + std::to_string(kMaxBaselineName) +
                          " printable bytes, not \"" + EscapeName(baseline.name) + "\"");
        if (std::count_if(baselines.begin(), baselines.end(),
                          [&](const Baseline& other) { return other.name == baseline.name; }) > 1)
            return Refuse("two old versions are named " + EscapeName(baseline.name));
    }
    TreeScanner scanner(fs, listener);
    std::vector<Tree> oldTrees(baselines.size());
    Tree newTree;
    Outcome outcome;
    for (std::size_t b = 0; outcome.ok() && b < baselines.size(); ++b)
        outcome = scanner.scan(baselines[b].directory, oldTrees[b]);
    if (outcome.ok())
        outcome = scanner.scan(newDirectory, newTree);
    if (!outcome.ok())
        return outcome;
    Builder builder(fs, baselines, newDirectory, listener, summary);
    outcome = builder.compare(oldTrees, newTree);
    return outcome.ok() ? builder.write(patchPath) : outcome;
}

Outcome BuildPatch(FileSystem& fs, const std::string& oldDirectory, const std::string& newDirectory,
                   const std::string& patchPath, BuildListener& listener, BuildSummary& summary) {
    return BuildPatch(fs, {{BaselineNameOf(oldDirectory), oldDirectory}}, newDirectory, patchPath,
                      listener, summary);
}

std::string BaselineNameOf(const std::string& directory) {
    std::string trimmed = directory;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\'))
        trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of("/\\");
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (name.size() > kMaxBaselineName)
        name.resize(kMaxBaselineName);
    return name.empty() ? "old" : name;
}

} // namespace engine
