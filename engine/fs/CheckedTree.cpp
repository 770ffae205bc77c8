/*
 * Puts path checks in front of another file system, so that operations stay under root_ and do not
 * pass through symlinks in the directories on the way. Most methods first call examine(), which
 * has checkRoute() vet the parents and then looks up the last component; the method decides which
 * kinds it accepts there and only then acts. Removals and renames also call release() on their
 * paths before the inner system changes anything. OpenTreeThrough() builds such a tree whose lock
 * comes from a second file system.
 */
#include "engine/fs/CheckedTree.h"

namespace engine {

// Walks from root_ down to the parent of `path` and stops at the first component that is not a
// directory. The last component is left to the caller: for a relative path a/b/c, a and then a/b
// are looked up, but c is not. A path directly under the root needs no lookup.
FsError CheckedTree::checkRoute(const std::string& path) {
    std::string relative;
    if (!RelativeToRoot(root_, path, relative))
        return FsError::accessDenied;
    if (FsError error = holdRoute(path); error != FsError::none)
        return error;
    std::vector<std::string> components = SplitPath(relative);
    std::string walked = root_;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        walked = JoinPath(walked, components[i]);
        // A directory already held is not looked up again, though the walk goes on below it.
        if (holdsDirectory(walked))
            continue;
        NodeInfo info;
        FsError error = inner_.kindOf(walked, info);
        if (error != FsError::none)
            return error;
        if (info.kind == NodeKind::symlink)
            return FsError::link;
        // This covers a missing parent as well as a file in its place; stat() and kindOf() turn
        // the resulting notFound into success.
        if (info.kind != NodeKind::directory)
            return FsError::notFound;
    }
    return FsError::none;
}

FsError CheckedTree::examine(const std::string& path, NodeInfo& info) {
    info = {};
    FsError error = checkRoute(path);
    return error != FsError::none ? error : inner_.kindOf(path, info);
}

FsError CheckedTree::examineDirectory(const std::string& path) {
    NodeInfo info;
    FsError error = examine(path, info);
    if (error != FsError::none)
        return error;
    if (info.kind == NodeKind::symlink)
        return FsError::link;
    return info.kind == NodeKind::directory ? FsError::none : FsError::notFound;
}

FsError CheckedTree::openRead(const std::string& path, std::unique_ptr<File>& file) {
    NodeInfo info;
    FsError error = examine(path, info);
    if (error != FsError::none)
        return error;
    if (info.kind == NodeKind::symlink)
        return FsError::link;
    // A missing file goes on to openExisting(), whose result is the answer, whereas openUpdate()
    // returns notFound itself.
    if (info.kind != NodeKind::file && info.kind != NodeKind::missing)
        return FsError::notAFile;
    return openExisting(path, file);
}

FsError CheckedTree::openUpdate(const std::string& path, std::unique_ptr<File>& file,
                                NodeInfo& info) {
    FsError error = examine(path, info);
    if (error != FsError::none)
        return error;
    if (info.kind == NodeKind::symlink)
        return FsError::link;
    if (info.kind == NodeKind::missing)
        return FsError::notFound;
    if (info.kind != NodeKind::file)
        return FsError::notAFile;
    return updateExisting(path, file, info);
}

FsError CheckedTree::create(const std::string& path, std::unique_ptr<File>& file) {
    NodeInfo info;
    FsError error = examine(path, info);
    if (error != FsError::none)
        return error;
    // Anything already there, a symlink included, gives exists.
    return info.kind == NodeKind::missing ? createNew(path, file) : FsError::exists;
}

FsError CheckedTree::stat(const std::string& path, NodeInfo& info) {
    info = {};
    FsError error = checkRoute(path);
    if (error == FsError::none)
        error = describe(path, info);
    // Absence is an answer here, not a failure: `info` is reset, dropping whatever describe() may
    // have filled in, and the call succeeds. Other errors are passed on.
    if (error == FsError::notFound) {
        info = {};
        return FsError::none;
    }
    return error;
}

// The route's checks, and then the inner system's cheap look.
FsError CheckedTree::kindOf(const std::string& path, NodeInfo& info) {
    FsError error = examine(path, info);
    if (error == FsError::notFound) {
        info = {};
        return FsError::none;
    }
    return error;
}

FsError CheckedTree::list(const std::string& directory, std::vector<DirEntry>& entries) {
    FsError error = examineDirectory(directory);
    return error != FsError::none ? error : inner_.list(directory, entries);
}

FsError CheckedTree::makeDirectory(const std::string& path) {
    NodeInfo info;
    FsError error = examine(path, info);
    if (error != FsError::none)
        return error;
    return info.kind == NodeKind::missing ? inner_.makeDirectory(path) : FsError::exists;
}

FsError CheckedTree::removeDirectory(const std::string& path) {
    NodeInfo info;
    FsError error = examine(path, info);
    if (error != FsError::none)
        return error;
    if (info.kind == NodeKind::missing)
        return FsError::notFound;
    if (info.kind != NodeKind::directory)
        return FsError::notAFile;
    // Released only after the kind checks, so a refused call releases nothing.
    release(path);
    return inner_.removeDirectory(path);
}

// Looks up neither last component, so what happens with a symlink or an existing target is up to
// the inner rename. Both routes must pass before either path is released.
FsError CheckedTree::rename(const std::string& from, const std::string& to) {
    FsError error = checkRoute(from);
    if (error == FsError::none)
        error = checkRoute(to);
    if (error != FsError::none)
        return error;
    release(from);
    release(to);
    return inner_.rename(from, to);
}

FsError CheckedTree::remove(const std::string& path) {
    FsError error = prepareRemoval(path);
    return error == FsError::none ? inner_.remove(path) : error;
}

FsError CheckedTree::discard(const std::string& path) {
    FsError error = prepareRemoval(path);
    return error == FsError::none ? inner_.discard(path) : error;
}

// Shared by remove() and discard(), which differ only in the inner call that follows. A symlink is
// accepted, since only missing entries and directories are turned away.
FsError CheckedTree::prepareRemoval(const std::string& path) {
    NodeInfo info;
    FsError error = examine(path, info);
    if (error != FsError::none)
        return error;
    if (info.kind == NodeKind::missing)
        return FsError::notFound;
    if (info.kind == NodeKind::directory)
        return FsError::notAFile;
    release(path);
    return FsError::none;
}

// Tests only that the path lies under the root; no component is looked up.
FsError CheckedTree::freeSpace(const std::string& path, uint64_t& bytes) {
    std::string relative;
    if (!RelativeToRoot(root_, path, relative))
        return FsError::accessDenied;
    return inner_.freeSpace(path, bytes);
}

FsError CheckedTree::syncDirectory(const std::string& directory) {
    FsError error = examineDirectory(directory);
    return error != FsError::none ? error : inner_.syncDirectory(directory);
}

FsError CheckedTree::openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) {
    FsError error = examineDirectory(directory);
    return error != FsError::none ? error : inner_.openTree(directory, tree);
}

namespace {

// Takes its file operations from CheckedTree over `outer`, and only lock() from the tree it owns.
class TreeLockedThrough : public CheckedTree {
public:
    TreeLockedThrough(FileSystem& outer, const std::string& root,
                      std::unique_ptr<DirectoryTree> inner)
        : CheckedTree(outer, root), inner_(std::move(inner)) {}
    FsError lock() override { return inner_->lock(); }

private:
    // Separate from the base's member of the same name, which the inherited methods go on using.
    std::unique_ptr<DirectoryTree> inner_;
};

} // namespace

// The inner tree is opened first; if that fails, `tree` is left as it was.
FsError OpenTreeThrough(FileSystem& outer, FileSystem& inner, const std::string& directory,
                        std::unique_ptr<DirectoryTree>& tree) {
    std::unique_ptr<DirectoryTree> innerTree;
    FsError error = inner.openTree(directory, innerTree);
    if (error == FsError::none)
        tree = std::make_unique<TreeLockedThrough>(outer, directory, std::move(innerTree));
    return error;
}

} // namespace engine
