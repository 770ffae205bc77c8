#pragma once
// A small in-memory file system for the fuzz harnesses: files and directories
// keyed by their full '/'-separated path, so a whole apply run stays in the
// process and is fast enough for millions of runs.
#include "engine/fs/FileSystem.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace engine {

using Bytes = std::vector<uint8_t>;

class MemoryFile : public engine::File {
public:
    explicit MemoryFile(std::shared_ptr<Bytes> data) : data_(std::move(data)) {}
    engine::FsError readAt(uint64_t offset, void* buffer, std::size_t length,
                           std::size_t& got) override {
        got = 0;
        if (offset < data_->size())
            got = static_cast<std::size_t>(std::min<uint64_t>(length, data_->size() - offset));
        if (got > 0)
            std::memcpy(buffer, data_->data() + offset, got);
        return engine::FsError::none;
    }
    engine::FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        if (offset + length > (64u << 20))
            return engine::FsError::noSpace;
        if (data_->size() < offset + length)
            data_->resize(static_cast<std::size_t>(offset + length));
        if (length > 0)
            std::memcpy(data_->data() + offset, data, length);
        return engine::FsError::none;
    }
    engine::FsError size(uint64_t& bytes) override {
        bytes = data_->size();
        return engine::FsError::none;
    }
    engine::FsError sync() override { return engine::FsError::none; }
    engine::FsError close() override { return engine::FsError::none; }

private:
    std::shared_ptr<Bytes> data_;
};

class MemoryFileSystem : public engine::FileSystem {
public:
    struct Node {
        engine::NodeKind kind = engine::NodeKind::file;
        std::shared_ptr<Bytes> data;
    };

    MemoryFileSystem() { nodes_["/"] = {engine::NodeKind::directory, nullptr}; }

    void addDirectory(const std::string& path) {
        nodes_[path] = {engine::NodeKind::directory, nullptr};
    }
    void addFile(const std::string& path, Bytes data) {
        nodes_[path] = {engine::NodeKind::file, std::make_shared<Bytes>(std::move(data))};
    }
    const std::map<std::string, Node>& nodes() const { return nodes_; }

    engine::FsError openRead(const std::string& path,
                             std::unique_ptr<engine::File>& file) override {
        auto it = nodes_.find(path);
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind != engine::NodeKind::file)
            return engine::FsError::accessDenied;
        file = std::make_unique<MemoryFile>(it->second.data);
        return engine::FsError::none;
    }
    engine::FsError create(const std::string& path, std::unique_ptr<engine::File>& file) override {
        if (!parentIsDirectory(path))
            return engine::FsError::notFound;
        auto it = nodes_.find(path);
        if (it != nodes_.end() && it->second.kind != engine::NodeKind::file)
            return engine::FsError::accessDenied;
        auto data = std::make_shared<Bytes>();
        nodes_[path] = {engine::NodeKind::file, data};
        file = std::make_unique<MemoryFile>(data);
        return engine::FsError::none;
    }
    engine::FsError stat(const std::string& path, engine::NodeInfo& info) override {
        auto it = nodes_.find(path);
        info = {};
        if (it == nodes_.end())
            return engine::FsError::none;
        info.kind = it->second.kind;
        if (info.kind == engine::NodeKind::file)
            info.size = it->second.data->size();
        return engine::FsError::none;
    }
    engine::FsError list(const std::string& directory,
                         std::vector<engine::DirEntry>& entries) override {
        entries.clear();
        std::string prefix = directory + "/";
        for (const auto& [path, node] : nodes_) {
            if (path.compare(0, prefix.size(), prefix) == 0 &&
                path.find('/', prefix.size()) == std::string::npos)
                entries.push_back({path.substr(prefix.size()), node.kind});
        }
        return engine::FsError::none;
    }
    engine::FsError makeDirectory(const std::string& path) override {
        if (!parentIsDirectory(path))
            return engine::FsError::notFound;
        if (nodes_.count(path))
            return engine::FsError::accessDenied;
        addDirectory(path);
        return engine::FsError::none;
    }
    engine::FsError removeDirectory(const std::string& path) override {
        auto it = nodes_.find(path);
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind != engine::NodeKind::directory)
            return engine::FsError::accessDenied;
        if (hasChildren(path))
            return engine::FsError::notEmpty;
        nodes_.erase(it);
        return engine::FsError::none;
    }
    engine::FsError rename(const std::string& from, const std::string& to) override {
        auto it = nodes_.find(from);
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind != engine::NodeKind::file || !parentIsDirectory(to))
            return engine::FsError::accessDenied;
        auto target = nodes_.find(to);
        if (target != nodes_.end() && target->second.kind != engine::NodeKind::file)
            return engine::FsError::accessDenied;
        Node node = it->second;
        nodes_.erase(it);
        nodes_[to] = node;
        return engine::FsError::none;
    }
    engine::FsError remove(const std::string& path) override {
        auto it = nodes_.find(path);
        if (it == nodes_.end())
            return engine::FsError::notFound;
        if (it->second.kind != engine::NodeKind::file)
            return engine::FsError::accessDenied;
        nodes_.erase(it);
        return engine::FsError::none;
    }
    engine::FsError freeSpace(const std::string&, uint64_t& bytes) override {
        bytes = uint64_t{1} << 40;
        return engine::FsError::none;
    }
    engine::FsError syncDirectory(const std::string& directory) override {
        auto it = nodes_.find(directory);
        return it != nodes_.end() && it->second.kind == engine::NodeKind::directory
                   ? engine::FsError::none
                   : engine::FsError::notFound;
    }

private:
    bool parentIsDirectory(const std::string& path) const {
        std::string parent = engine::ParentPath(path);
        auto it = nodes_.find(parent.empty() ? "/" : parent);
        return it != nodes_.end() && it->second.kind == engine::NodeKind::directory;
    }
    bool hasChildren(const std::string& directory) const {
        std::string prefix = directory + "/";
        auto it = nodes_.lower_bound(prefix);
        return it != nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
    }

    std::map<std::string, Node> nodes_;
};

} // namespace engine
