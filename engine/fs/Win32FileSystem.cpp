// The file system of Windows, through the ANSI functions of KERNEL32.
#include "engine/fs/CheckedTree.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>

namespace engine {
namespace {

FsError FromWin32(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return FsError::notFound;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
        return FsError::inUse;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return FsError::accessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return FsError::noSpace;
    case ERROR_DIR_NOT_EMPTY:
        return FsError::notEmpty;
    default:
        return FsError::io;
    }
}

FsError LastError() {
    return FromWin32(GetLastError());
}

std::string Native(const std::string& path) {
    std::string native = path;
    for (char& c : native) {
        if (c == '/')
            c = '\\';
    }
    return native;
}

// ReadFile and WriteFile take 32-bit lengths; larger requests go in pieces.
constexpr std::size_t kMaxChunk = 1u << 30;

OVERLAPPED At(uint64_t offset) {
    OVERLAPPED overlapped{};
    overlapped.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return overlapped;
}

class Win32File : public File {
public:
    explicit Win32File(HANDLE handle) : handle_(handle) {}
    ~Win32File() override {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }

    FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) override {
        got = 0;
        auto* bytes = static_cast<char*>(buffer);
        while (got < length) {
            DWORD want = static_cast<DWORD>(std::min(length - got, kMaxChunk));
            DWORD read = 0;
            OVERLAPPED overlapped = At(offset + got);
            if (!ReadFile(handle_, bytes + got, want, &read, &overlapped)) {
                if (GetLastError() == ERROR_HANDLE_EOF)
                    break;
                return LastError();
            }
            if (read == 0)
                break;
            got += read;
        }
        return FsError::none;
    }

    FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        const auto* bytes = static_cast<const char*>(data);
        std::size_t done = 0;
        while (done < length) {
            DWORD want = static_cast<DWORD>(std::min(length - done, kMaxChunk));
            DWORD written = 0;
            OVERLAPPED overlapped = At(offset + done);
            if (!WriteFile(handle_, bytes + done, want, &written, &overlapped))
                return LastError();
            if (written == 0)
                return FsError::noSpace;
            done += written;
        }
        return FsError::none;
    }

    FsError size(uint64_t& bytes) override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(handle_, &size))
            return LastError();
        bytes = static_cast<uint64_t>(size.QuadPart);
        return FsError::none;
    }

    FsError sync() override { return FlushFileBuffers(handle_) ? FsError::none : LastError(); }

    FsError close() override {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(handle) ? FsError::none : LastError();
    }

    // Windows keeps no such permission.
    FsError setExecutable(bool) override { return FsError::none; }

private:
    HANDLE handle_;
};

// The run lock is a file in the product directory opened without sharing:
// nobody else can open it while the run holds it, and the system deletes it
// when the handle closes, however the process ends.
class Win32Tree : public CheckedTree {
public:
    using CheckedTree::CheckedTree;
    ~Win32Tree() override {
        if (lock_ != INVALID_HANDLE_VALUE)
            CloseHandle(lock_);
    }

    FsError lock() override {
        HANDLE handle = CreateFileA(Native(JoinPath(root(), kTreeLockName)).c_str(),
                                    GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return GetLastError() == ERROR_SHARING_VIOLATION ? FsError::inUse : LastError();
        lock_ = handle;
        return FsError::none;
    }

private:
    HANDLE lock_ = INVALID_HANDLE_VALUE;
};

NodeKind KindOf(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return NodeKind::symlink;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return NodeKind::directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE)
        return NodeKind::other;
    return NodeKind::file;
}

class Win32FileSystem : public FileSystem {
public:
    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override {
        // Others may go on reading; nobody may change the file while we read it.
        return open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, file);
    }

    FsError create(const std::string& path, std::unique_ptr<File>& file) override {
        return open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, file);
    }

    FsError stat(const std::string& path, NodeInfo& info) override {
        info = {};
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExA(Native(path).c_str(), GetFileExInfoStandard, &data)) {
            FsError error = LastError();
            return error == FsError::notFound ? FsError::none : error;
        }
        info.kind = KindOf(data.dwFileAttributes);
        if (info.kind == NodeKind::file)
            info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return FsError::none;
    }

    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override {
        entries.clear();
        WIN32_FIND_DATAA data{};
        HANDLE find = FindFirstFileA(Native(JoinPath(directory, "*")).c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return LastError();
        do {
            std::string name = data.cFileName;
            if (name != "." && name != "..")
                entries.push_back({name, KindOf(data.dwFileAttributes)});
        } while (FindNextFileA(find, &data));
        FsError error = GetLastError() == ERROR_NO_MORE_FILES ? FsError::none : LastError();
        FindClose(find);
        return error;
    }

    FsError makeDirectory(const std::string& path) override {
        return CreateDirectoryA(Native(path).c_str(), nullptr) ? FsError::none : LastError();
    }

    FsError removeDirectory(const std::string& path) override {
        return RemoveDirectoryA(Native(path).c_str()) ? FsError::none : LastError();
    }

    FsError rename(const std::string& from, const std::string& to) override {
        // Write-through: the call returns once the rename is on disk.
        return MoveFileExA(Native(from).c_str(), Native(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? FsError::none
                   : LastError();
    }

    FsError remove(const std::string& path) override {
        std::string native = Native(path);
        if (DeleteFileA(native.c_str()))
            return FsError::none;
        DWORD error = GetLastError();
        // A read-only file (products often ship them so) is removed all the same.
        DWORD attributes = GetFileAttributesA(native.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesA(native.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
            if (DeleteFileA(native.c_str()))
                return FsError::none;
            error = GetLastError();
        }
        return FromWin32(error);
    }

    FsError freeSpace(const std::string& path, uint64_t& bytes) override {
        ULARGE_INTEGER available{};
        if (!GetDiskFreeSpaceExA(Native(path).c_str(), &available, nullptr, nullptr))
            return LastError();
        bytes = available.QuadPart;
        return FsError::none;
    }

    // Renames are written through and files flushed one by one: nothing to do.
    FsError syncDirectory(const std::string&) override { return FsError::none; }

    FsError openTree(const std::string& directory, std::unique_ptr<DirectoryTree>& tree) override {
        NodeInfo info;
        FsError error = stat(directory, info);
        if (error == FsError::none && info.kind != NodeKind::directory)
            error = FsError::notFound;
        if (error == FsError::none)
            tree = std::make_unique<Win32Tree>(*this, directory);
        return error;
    }

private:
    static FsError open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                        std::unique_ptr<File>& file) {
        HANDLE handle = CreateFileA(Native(path).c_str(), access, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return LastError();
        file = std::make_unique<Win32File>(handle);
        return FsError::none;
    }
};

} // namespace

FileSystem& SystemFileSystem() {
    static Win32FileSystem system;
    return system;
}

} // namespace engine
