#pragma once
// A small in-memory file system for the fuzz harnesses: files, directories
// and symbolic links keyed by their full '/'-separated path, so a whole apply
// run stays in the process and is fast enough for millions of runs. Links are
// followed where a real system follows them (every component but the last,
// and the last too when a file is opened or created), hard links share their
// bytes, and a run lock can be held as another process would hold it: a run
// that follows a link or takes over a name it should not is then seen from
// outside the product.
#include "engine/fs/CheckedTree.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace engine {

using Bytes = std::vector<uint8_t>;

class MemoryFileSystem;

// A file's bytes; `stamps` (when given) hears the clock's next tick at each write.
class MemoryFile : public engine::File {
public:
    // `stamps` needs a `clock` as well, since a write advances the clock whenever stamps are kept.
    // Both are borrowed pointers and must outlive the file.
    explicit MemoryFile(std::shared_ptr<Bytes> data, int64_t* clock = nullptr,
                        std::map<const Bytes*, int64_t>* stamps = nullptr)
        : data_(std::move(data)), clock_(clock), stamps_(stamps) {}
    engine::FsError readAt(uint64_t offset, void* buffer, std::size_t length,
                           std::size_t& got) override {
        got = 0;
        // Checked before the subtraction, which would wrap for an offset past the end. With 10
        // bytes stored, reading 5 at offset 8 gives 2; reading at 10 or beyond gives 0 and no
        // error.
        if (offset < data_->size())
            got = static_cast<std::size_t>(std::min<uint64_t>(length, data_->size() - offset));
        if (got > 0)
            std::memcpy(buffer, data_->data() + offset, got);
        return engine::FsError::none;
    }
    engine::FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        // The end of the write may be at most 67108864 (64 MiB). A refusal comes before the
        // resize, so the file keeps its size and bytes.
        if (offset + length > (64u << 20))
            return engine::FsError::noSpace;
        // Any gap is filled with zeros: 3 bytes written at offset 10 of a 4-byte file make it 13
        // bytes long, with bytes 4 to 9 zero. This must precede the copy, as resizing may move the
        // storage.
        if (data_->size() < offset + length)
            data_->resize(static_cast<std::size_t>(offset + length));
        if (length > 0)
            std::memcpy(data_->data() + offset, data, length);
        // Keyed by the address of the bytes, so all hard links of a file share one stamp.
        if (stamps_)
            (*stamps_)[data_.get()] = ++*clock_;
        return engine::FsError::none;
    }
    engine::FsError size(uint64_t& bytes) override {
        bytes = data_->size();
        return engine::FsError::none;
    }
    // Writes land in the shared bytes directly, so there is nothing to flush, and a closed file
    // would still read and write.
    engine::FsError sync() override { return engine::FsError::none; }
    engine::FsError close() override { return engine::FsError::none; }
    // Accepted but not recorded; `stat` shows no trace of it.
    engine::FsError setExecutable(bool) override { return engine::FsError::none; }

private:
    // Shared ownership keeps the bytes alive for an open file after its name is removed or
    // replaced.
    std::shared_ptr<Bytes> data_;
    int64_t* clock_;
    std::map<const Bytes*, int64_t>* stamps_;
};

class MemoryFileSystem : public engine::FileSystem {
public:
    struct Node {
        engine::NodeKind kind = engine::NodeKind::file;
        // Set for files and null for the other kinds, so `kind` has to be checked before it is
        // used.
        std::shared_ptr<Bytes> data;
        std::string target; // symbolic links: an absolute path
    };

    // The root has to exist from the start: it is the parent looked up for top-level names.
    MemoryFileSystem() { nodes_["/"] = {engine::NodeKind::directory, nullptr, {}}; }

    // The add functions store the path as given, without following links or checking the parent,
    // and replace a node already there.
    void addDirectory(const std::string& path) {
        nodes_[path] = {engine::NodeKind::directory, nullptr, {}};
    }
    // Always makes new bytes, so other hard links of a replaced file keep the old ones.
    void addFile(const std::string& path, Bytes data) {
        nodes_[path] = {engine::NodeKind::file, std::make_shared<Bytes>(std::move(data)), {}};
    }
    void addLink(const std::string& path, const std::string& target) {
        nodes_[path] = {engine::NodeKind::symlink, nullptr, target};
    }
    // A second name for the file at `existing`.
    void addHardLink(const std::string& path, const std::string& existing) {
        // Copying the node copies the shared pointer, not the bytes. `existing` must be a stored
        // key; otherwise `at` throws.
        nodes_[path] = nodes_.at(existing);
    }
    // Holds the run lock of `directory` as another process would.
    void holdLock(const std::string& directory) { locked_.insert(directory); }
    const std::map<std::string, Node>& nodes() const { return nodes_; }

    engine::FsError openRead(const std::string& path,
                             std::unique_ptr<engine::File>& file) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = nodes_.find(resolve(path, true));
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind != engine::NodeKind::file)
            return engine::FsError::notAFile;
        file = open(it->second.data);
        return engine::FsError::none;
    }
    engine::FsError openUpdate(const std::string& path, std::unique_ptr<engine::File>& file,
                               engine::NodeInfo& info) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::string real = resolve(path, false);
        auto it = nodes_.find(real);
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind == engine::NodeKind::symlink)
            return engine::FsError::link;
        if (it->second.kind != engine::NodeKind::file)
            return engine::FsError::notAFile;
        stat(real, info);
        file = open(it->second.data);
        return engine::FsError::none;
    }
    engine::FsError create(const std::string& path, std::unique_ptr<engine::File>& file) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::string real = resolve(path, true);
        if (!parentIsDirectory(real))
            return engine::FsError::notFound;
        auto it = nodes_.find(real);
        if (it != nodes_.end() && it->second.kind != engine::NodeKind::file)
            return engine::FsError::accessDenied;
        if (it != nodes_.end()) {
            it->second.data->clear(); // truncated through every name it has
        } else {
            addFile(real, {});
            it = nodes_.find(real);
        }
        file = open(it->second.data);
        return engine::FsError::none;
    }
    engine::FsError stat(const std::string& path, engine::NodeInfo& info) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = nodes_.find(resolve(path, false));
        info = {};
        if (it == nodes_.end())
            return engine::FsError::none;
        info.kind = it->second.kind;
        info.identity = std::hash<std::string>{}(it->first) | 1;
        if (info.kind == engine::NodeKind::file) {
            const Bytes* data = it->second.data.get();
            info.size = data->size();
            info.identity = reinterpret_cast<uintptr_t>(data);
            info.modified = stamps_.count(data) ? stamps_.at(data) : 0;
            info.links = static_cast<uint32_t>(
                std::count_if(nodes_.begin(), nodes_.end(),
                              [&](const auto& node) { return node.second.data.get() == data; }));
        }
        return engine::FsError::none;
    }
    engine::FsError list(const std::string& directory,
                         std::vector<engine::DirEntry>& entries) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        entries.clear();
        std::string real = resolve(directory, true);
        auto it = nodes_.find(real);
        if (it == nodes_.end() || it->second.kind != engine::NodeKind::directory)
            return engine::FsError::notFound;
        std::string prefix = real == "/" ? real : real + "/";
        for (auto child = nodes_.upper_bound(prefix);
             child != nodes_.end() && child->first.compare(0, prefix.size(), prefix) == 0;
             ++child) {
            if (child->first.find('/', prefix.size()) == std::string::npos)
                entries.push_back({child->first.substr(prefix.size()), child->second.kind});
        }
        return engine::FsError::none;
    }
    engine::FsError makeDirectory(const std::string& path) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        std::string real = resolve(path, false);
        if (!parentIsDirectory(real))
            return engine::FsError::notFound;
        if (nodes_.count(real))
            return engine::FsError::exists;
        addDirectory(real);
        return engine::FsError::none;
    }
    engine::FsError removeDirectory(const std::string& path) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = nodes_.find(resolve(path, false));
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind != engine::NodeKind::directory)
            return engine::FsError::notAFile;
        if (hasChildren(it->first))
            return engine::FsError::notEmpty;
        nodes_.erase(it);
        return engine::FsError::none;
    }
    engine::FsError rename(const std::string& from, const std::string& to) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = nodes_.find(resolve(from, false));
        std::string target = resolve(to, false);
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind == engine::NodeKind::directory || !parentIsDirectory(target))
            return engine::FsError::accessDenied;
        auto existing = nodes_.find(target);
        if (existing != nodes_.end() && existing->second.kind == engine::NodeKind::directory)
            return engine::FsError::accessDenied;
        Node node = it->second;
        nodes_.erase(it);
        nodes_[target] = node;
        return engine::FsError::none;
    }
    engine::FsError remove(const std::string& path) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = nodes_.find(resolve(path, false));
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind == engine::NodeKind::directory)
            return engine::FsError::notAFile;
        nodes_.erase(it);
        return engine::FsError::none;
    }
    engine::FsError freeSpace(const std::string&, uint64_t& bytes) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        bytes = uint64_t{1} << 40;
        return engine::FsError::none;
    }
    engine::FsError syncDirectory(const std::string& directory) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = nodes_.find(resolve(directory, true));
        return it != nodes_.end() && it->second.kind == engine::NodeKind::directory
                   ? engine::FsError::none
                   : engine::FsError::notFound;
    }
    engine::FsError openTree(const std::string& directory,
                             std::unique_ptr<engine::DirectoryTree>& tree) override {
        const std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = nodes_.find(resolve(directory, true));
        if (it == nodes_.end() || it->second.kind != engine::NodeKind::directory)
            return engine::FsError::notFound;
        tree = std::make_unique<LockingTree>(*this, directory);
        return engine::FsError::none;
    }

private:
    class LockingTree : public engine::CheckedTree {
    public:
        LockingTree(MemoryFileSystem& fs, const std::string& root)
            : CheckedTree(fs, root), fs_(fs) {}
        ~LockingTree() override {
            // Only the tree that took the lock releases it. A tree refused with `inUse` would
            // otherwise free another holder's lock.
            if (locked_)
                fs_.locked_.erase(root());
        }
        engine::FsError lock() override {
            // Taking the lock again through the same tree succeeds without touching the set.
            if (locked_)
                return engine::FsError::none;
            // Inserting tests and takes the lock in one step. Roots are compared as plain strings,
            // so `holdLock` blocks a tree only if it was given the same spelling.
            if (!fs_.locked_.insert(root()).second)
                return engine::FsError::inUse;
            locked_ = true;
            return engine::FsError::none;
        }

    private:
        MemoryFileSystem& fs_;
        bool locked_ = false;
    };

    std::unique_ptr<engine::File> open(std::shared_ptr<Bytes> data) {
        return std::make_unique<MemoryFile>(std::move(data), &clock_, &stamps_);
    }

    // The path with every link on the way replaced by its target (the last
    // component's too when `followLast`), as the system would walk it.
    std::string resolve(const std::string& path, bool followLast) const {
        std::string current = path;
        // Each pass replaces at most one link, so a cycle ends after 16 replacements. The path
        // returned then may still name a link, which callers meet as a node of the wrong kind.
        for (int hops = 0; hops < 16; ++hops) {
            std::string walked;
            bool replaced = false;
            // Starts after the leading slash, so paths are expected to be absolute. Missing
            // components do not stop the walk; the callers' own lookups find them missing.
            std::size_t start = 1;
            while (start <= current.size()) {
                std::size_t slash = current.find('/', start);
                if (slash == std::string::npos)
                    slash = current.size();
                walked += "/" + current.substr(start, slash - start);
                bool last = slash == current.size();
                auto it = nodes_.find(walked);
                if (it != nodes_.end() && it->second.kind == engine::NodeKind::symlink &&
                    (!last || followLast)) {
                    // With "/a/l" linking to "/b", "/a/l/f" becomes "/b/f". The walk then restarts
                    // from the top because the target may itself contain links.
                    current = it->second.target + current.substr(slash);
                    replaced = true;
                    break;
                }
                start = slash + 1;
            }
            if (!replaced)
                return current;
        }
        return current;
    }
    bool parentIsDirectory(const std::string& path) const {
        std::string parent = engine::ParentPath(path);
        // An empty parent means the root, which is stored as "/".
        auto it = nodes_.find(parent.empty() ? "/" : parent);
        return it != nodes_.end() && it->second.kind == engine::NodeKind::directory;
    }
    bool hasChildren(const std::string& directory) const {
        std::string prefix = directory + "/";
        // The first key not below "/a/" is a descendant if there is one. If it is "/ab", the
        // prefix test fails and the directory counts as empty.
        auto it = nodes_.lower_bound(prefix);
        return it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
    }

    // A run's clean-up removes several files at once.
    std::recursive_mutex mutex_;
    std::map<std::string, Node> nodes_;
    std::set<std::string> locked_;
    // Counts writes across all files rather than time, so stamps show the order of writes and
    // repeat exactly from run to run. The first write gets 1, leaving 0 for files without a stamp.
    int64_t clock_ = 0;
    std::map<const Bytes*, int64_t> stamps_;
};

} // namespace engine
