// The file system of Windows, through the wide functions of KERNEL32: the
// engine's UTF-8 paths become UTF-16, absolute and with the "\\?\" prefix, so
// that every name and every length the patch format allows can be reached
// whatever the ANSI code page and MAX_PATH.
#include "engine/Utf16.h"
#include "engine/fs/CheckedTree.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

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

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// The path made absolute by the system's own rules (current directory, "." and
// "..", '/' as '\\'), which the prefixed form no longer applies.
bool FullPath(const std::wstring& path, std::wstring& full) {
    DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return false;
    full.assign(needed, L'\0');
    DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return false;
    full.resize(length);
    return true;
}

// The engine's UTF-8 path as the wide path the system is given.
FsError WidePath(const std::string& path, std::wstring& wide) {
    if (path.empty())
        return FsError::notFound;
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(),
                                    static_cast<int>(path.size()), nullptr, 0);
    // A path that is not UTF-8 names no file the engine could have written.
    if (units <= 0)
        return FsError::notFound;
    std::wstring given(static_cast<std::size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), static_cast<int>(path.size()),
                        given.data(), units);
    std::replace(given.begin(), given.end(), L'/', L'\\');
    if (StartsWith(given, L"\\\\?\\") || StartsWith(given, L"\\\\.\\")) {
        wide = given;
        return FsError::none;
    }
    // "E:" alone is the root of E:, not the current directory there.
    if (given.size() == 2 && given[1] == L':')
        given += L'\\';
    std::wstring full;
    if (!FullPath(given, full))
        return LastError();
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\"))
        wide = full;
    else if (StartsWith(full, L"\\\\"))
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    else
        wide = L"\\\\?\\" + full;
    return FsError::none;
}

// The system's own reads and writes, declared here since winternl.h does not.
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                     PVOID apcContext, PIO_STATUS_BLOCK status, PVOID buffer,
                                     ULONG length, PLARGE_INTEGER offset, PULONG key);
extern "C" NTSTATUS NTAPI NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                      PVOID apcContext, PIO_STATUS_BLOCK status, PVOID buffer,
                                      ULONG length, PLARGE_INTEGER offset, PULONG key);

constexpr NTSTATUS kEndOfFile = static_cast<NTSTATUS>(0xC0000011);

// Reads and writes take 32-bit lengths; larger requests go in pieces.
constexpr std::size_t kMaxChunk = 1u << 30;

LARGE_INTEGER At(uint64_t offset) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    return at;
}

FsError FromStatus(NTSTATUS status) {
    return FromWin32(RtlNtStatusToDosError(status));
}

// A handle closed when it goes out of scope.
class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) {
        other.handle_ = INVALID_HANDLE_VALUE;
    }
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// An open file: a handle of its own, or one that a tree holds for its run
// and shares, left open when the file is closed.
class Win32File : public File {
public:
    explicit Win32File(HANDLE handle) : handle_(handle) {}
    explicit Win32File(std::shared_ptr<Handle> held)
        : handle_(held->get()), held_(std::move(held)) {}
    ~Win32File() override {
        if (!held_ && handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }

    // ReadFile and WriteFile given an offset also post their completion for
    // a completion port, which costs Wine a server round trip per call even
    // where no port is bound; the handles are synchronous and none is ever
    // bound, so the system's calls without a completion context do the same
    // positioned transfer, without the trip.
    FsError readAt(uint64_t offset, void* buffer, std::size_t length, std::size_t& got) override {
        got = 0;
        auto* bytes = static_cast<char*>(buffer);
        while (got < length) {
            auto want = static_cast<ULONG>(std::min(length - got, kMaxChunk));
            IO_STATUS_BLOCK io{};
            LARGE_INTEGER at = At(offset + got);
            NTSTATUS status = NtReadFile(handle_, nullptr, nullptr, nullptr, &io, bytes + got, want,
                                         &at, nullptr);
            if (status == kEndOfFile)
                break;
            if (status < 0)
                return FromStatus(status);
            if (io.Information == 0)
                break;
            got += io.Information;
        }
        return FsError::none;
    }

    FsError writeAt(uint64_t offset, const void* data, std::size_t length) override {
        auto* bytes = const_cast<char*>(static_cast<const char*>(data));
        std::size_t done = 0;
        while (done < length) {
            auto want = static_cast<ULONG>(std::min(length - done, kMaxChunk));
            IO_STATUS_BLOCK io{};
            LARGE_INTEGER at = At(offset + done);
            NTSTATUS status = NtWriteFile(handle_, nullptr, nullptr, nullptr, &io, bytes + done,
                                          want, &at, nullptr);
            if (status < 0)
                return FromStatus(status);
            if (io.Information == 0)
                return FsError::noSpace;
            done += io.Information;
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
        HANDLE handle = std::exchange(handle_, INVALID_HANDLE_VALUE);
        if (held_) {
            held_.reset();
            return FsError::none;
        }
        return CloseHandle(handle) ? FsError::none : LastError();
    }

    // Windows keeps no such permission.
    FsError setExecutable(bool) override { return FsError::none; }

private:
    HANDLE handle_;
    std::shared_ptr<Handle> held_;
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

// A handle opened by path, or the error.
FsError OpenHandle(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                   DWORD flags, HANDLE& handle) {
    std::wstring wide;
    if (FsError error = WidePath(path, wide); error != FsError::none)
        return error;
    handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    return handle != INVALID_HANDLE_VALUE ? FsError::none : LastError();
}

// Identity, links and modification time of what `handle` is open on, from
// the file alone. GetFileInformationByHandle (and FileIdInfo) also ask for
// the volume's serial number, which Wine fetches from its mount manager at
// some twenty server round trips a call; within one product tree the file's
// index alone tells files apart, since no mount point is followed into it.
void Describe(HANDLE handle, NodeInfo& info) {
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    FILE_INTERNAL_INFORMATION internal{};
    IO_STATUS_BLOCK status{};
    if (!GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        NtQueryInformationFile(handle, &status, &internal, sizeof internal,
                               FileInternalInformation) < 0)
        return;
    info.links = standard.NumberOfLinks;
    info.identity = static_cast<uint64_t>(internal.IndexNumber.QuadPart);
    info.modified = basic.LastWriteTime.QuadPart;
}

// All of NodeInfo for a regular file open on `handle`.
void DescribeOpenFile(HANDLE handle, NodeInfo& info) {
    info = {};
    info.kind = NodeKind::file;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size))
        info.size = static_cast<uint64_t>(size.QuadPart);
    Describe(handle, info);
}

// Whether `handle`, opened without following a reparse point and perhaps on a
// directory, is on a regular file on a disk: a pipe or a device would block
// its reader.
FsError CheckRegularFile(HANDLE handle) {
    FILE_BASIC_INFO basic{};
    if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
        return LastError();
    if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return FsError::link;
    if ((basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ||
        GetFileType(handle) != FILE_TYPE_DISK)
        return FsError::notAFile;
    return FsError::none;
}

// A file discarded is cut to below this length, this much at a time.
constexpr uint64_t kCutStep = uint64_t{64} << 20;

// Opens what is at `path` itself, a reparse point included, to look at it.
constexpr DWORD kLookFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The product directory for a run. Besides the checks of every path, each
// directory on the way to one is held open for the run without
// FILE_SHARE_DELETE, so that nobody can rename it or swap it for a junction
// once it was checked; each old file read is held without FILE_SHARE_WRITE,
// so that nobody can change it before it is replaced. New files are created
// with CREATE_NEW. The run lock is a file in the directory opened without
// sharing: nobody else can open it while the run holds it, and the system
// deletes it when the handle closes, however the process ends.
class Win32Tree : public CheckedTree {
public:
    using CheckedTree::CheckedTree;

    FsError lock() override {
        HANDLE handle = INVALID_HANDLE_VALUE;
        FsError error =
            OpenHandle(JoinPath(root(), kTreeLockName), GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, handle);
        if (error != FsError::none)
            return error;
        lock_ = Handle(handle);
        return FsError::none;
    }

protected:
    // The holds are shared by the run's threads: a clean-up removes several
    // backups at once.
    FsError holdRoute(const std::string& path) override {
        const std::lock_guard<std::mutex> lock(heldMutex_);
        std::string relative;
        if (!RelativeToRoot(root(), path, relative))
            return FsError::accessDenied;
        std::vector<std::string> components = SplitPath(relative);
        std::string walked = root();
        for (std::size_t i = 0; i < components.size(); ++i) {
            if (i > 0)
                walked = JoinPath(walked, components[i - 1]);
            if (held_.count(walked))
                continue;
            HANDLE handle = INVALID_HANDLE_VALUE;
            // Opened to read its attributes too, as Windows (unlike Wine) asks
            // of a handle they are read through. Not there yet (or not a
            // directory): the checks that follow say so.
            if (OpenHandle(walked, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, kLookFlags,
                           handle) != FsError::none)
                return FsError::none;
            auto held = std::make_shared<Handle>(handle);
            FILE_BASIC_INFO basic{};
            if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic))
                return LastError();
            if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                return FsError::link;
            if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                return FsError::none;
            held_.emplace(walked, Held{std::move(held), true, false});
        }
        return FsError::none;
    }

    // A look through the handle costs no round trip to Wine's server, where
    // a look by path opens the directory again.
    bool holdsDirectory(const std::string& directory) const override {
        const std::lock_guard<std::mutex> lock(heldMutex_);
        auto it = held_.find(directory);
        if (it == held_.end() || !it->second.directory)
            return false;
        FILE_BASIC_INFO basic{};
        return GetFileInformationByHandleEx(it->second.handle->get(), FileBasicInfo, &basic,
                                            sizeof basic) &&
               (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
               !(basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    }

    // What is held of `path` and below it lies among the names that start
    // with `path`, which follow one another in the map: a walk over every
    // hold would cost a run of 10,000 files 10,000 steps a rename.
    void release(const std::string& path) override {
        const std::lock_guard<std::mutex> lock(heldMutex_);
        std::string below = JoinPath(path, "");
        for (auto it = held_.lower_bound(path);
             it != held_.end() && it->first.compare(0, path.size(), path) == 0;) {
            if (it->first == path || it->first.compare(0, below.size(), below) == 0)
                it = held_.erase(it);
            else
                ++it;
        }
    }

    // A file looked at for the first time is opened to be held right away,
    // and described through that handle, opened by its path just now: what
    // looks at a file in a tree reads it next (the survey, the recovery's
    // checks), and the hold is the handle its read opens anyway, so that the
    // look's own handle (an open and a close, three server round trips under
    // Wine) is saved. A file already held is looked at by its path again:
    // the name may have been given to another file since.
    FsError describe(const std::string& path, NodeInfo& info) override {
        const std::lock_guard<std::mutex> lock(heldMutex_);
        if (held_.count(path) || inner().kindOf(path, info) != FsError::none ||
            info.kind != NodeKind::file)
            return inner().stat(path, info);
        Held* held = nullptr;
        if (hold(path, held) != FsError::none)
            return inner().stat(path, info);
        Describe(held->handle->get(), info);
        return FsError::none;
    }

    // The file is read through the handle the tree holds it by, opened here
    // on its first read: a second handle of its own would cost an open and a
    // close more (three server round trips under Wine) for each file read.
    // What is read is the file the tree holds against change, even where
    // another program renamed it away since: the check by path before each
    // replacement (a look at the name, not the handle) tells that apart.
    FsError openExisting(const std::string& path, std::unique_ptr<File>& file) override {
        const std::lock_guard<std::mutex> lock(heldMutex_);
        Held* held = nullptr;
        FsError error = hold(path, held);
        if (error == FsError::none)
            file = std::make_unique<Win32File>(held->handle);
        return error;
    }

    // A file written where it is is held from then on by a handle that may
    // write it, in place of the one that only reads it: that one denies
    // writing to every other handle, this one's included, so it goes first.
    // While another part of the run still reads through it, the file is not
    // the run's to write.
    FsError updateExisting(const std::string& path, std::unique_ptr<File>& file,
                           NodeInfo& info) override {
        const std::lock_guard<std::mutex> lock(heldMutex_);
        auto found = held_.find(path);
        if (found != held_.end() && !found->second.directory && !found->second.writable) {
            if (found->second.handle.use_count() > 1)
                return FsError::inUse;
            held_.erase(found);
        }
        Held* held = nullptr;
        FsError error = hold(path, held, true);
        if (error != FsError::none)
            return error;
        DescribeOpenFile(held->handle->get(), info);
        file = std::make_unique<Win32File>(held->handle);
        return FsError::none;
    }

    FsError createNew(const std::string& path, std::unique_ptr<File>& file) override {
        HANDLE handle = INVALID_HANDLE_VALUE;
        FsError error = OpenHandle(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, handle);
        if (error == FsError::none)
            file = std::make_unique<Win32File>(handle);
        return error;
    }

private:
    struct Held {
        std::shared_ptr<Handle> handle;
        bool directory;
        bool writable;
    };

    // The regular file at `path`, held from now on if it was not yet, by a
    // handle that may also write it when `writable`.
    FsError hold(const std::string& path, Held*& held, bool writable = false) {
        auto found = held_.find(path);
        if (found == held_.end()) {
            HANDLE handle = INVALID_HANDLE_VALUE;
            // Sharing binds only handles that may read, write or delete.
            FsError error =
                OpenHandle(path, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, kLookFlags, handle);
            if (error != FsError::none)
                return error;
            auto opened = std::make_shared<Handle>(handle);
            if (error = CheckRegularFile(handle); error != FsError::none)
                return error;
            found = held_.emplace(path, Held{std::move(opened), false, writable}).first;
        }
        if (found->second.directory)
            return FsError::notAFile;
        held = &found->second;
        return FsError::none;
    }

    Handle lock_;
    mutable std::mutex heldMutex_;
    std::map<std::string, Held> held_;
};

class Win32FileSystem : public FileSystem {
public:
    FsError openRead(const std::string& path, std::unique_ptr<File>& file) override {
        // Others may go on reading; nobody may change the file while we read it.
        return open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, file);
    }

    FsError create(const std::string& path, std::unique_ptr<File>& file) override {
        return open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, file);
    }

    FsError openUpdate(const std::string& path, std::unique_ptr<File>& file,
                       NodeInfo& info) override {
        HANDLE handle = INVALID_HANDLE_VALUE;
        FsError error =
            OpenHandle(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                       OPEN_EXISTING, kLookFlags, handle);
        if (error != FsError::none)
            return error;
        if (error = CheckRegularFile(handle); error != FsError::none) {
            CloseHandle(handle);
            return error;
        }
        DescribeOpenFile(handle, info);
        file = std::make_unique<Win32File>(handle);
        return FsError::none;
    }

    FsError stat(const std::string& path, NodeInfo& info) override {
        FsError error = kindOf(path, info);
        if (error != FsError::none || info.kind == NodeKind::missing)
            return error;
        std::wstring wide;
        WidePath(path, wide);
        HANDLE handle = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                    OPEN_EXISTING, kLookFlags, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            Describe(handle, info);
            CloseHandle(handle);
        }
        return FsError::none;
    }

    // From the path alone: no handle to open, no round trip to Wine's server.
    FsError kindOf(const std::string& path, NodeInfo& info) override {
        info = {};
        std::wstring wide;
        FsError error = WidePath(path, wide);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (error == FsError::none &&
            !GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data))
            error = LastError();
        if (error != FsError::none)
            return error == FsError::notFound ? FsError::none : error;
        info.kind = KindOf(data.dwFileAttributes);
        if (info.kind == NodeKind::file)
            info.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return FsError::none;
    }

    FsError list(const std::string& directory, std::vector<DirEntry>& entries) override {
        entries.clear();
        std::wstring wide;
        if (FsError error = WidePath(JoinPath(directory, "*"), wide); error != FsError::none)
            return error;
        WIN32_FIND_DATAW data{};
        HANDLE find = FindFirstFileW(wide.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE)
            return LastError();
        do {
            std::string name = Utf8FromUtf16(data.cFileName, std::wcslen(data.cFileName));
            if (name != "." && name != "..")
                entries.push_back({name, KindOf(data.dwFileAttributes)});
        } while (FindNextFileW(find, &data));
        FsError error = GetLastError() == ERROR_NO_MORE_FILES ? FsError::none : LastError();
        FindClose(find);
        return error;
    }

    FsError makeDirectory(const std::string& path) override {
        return onPath(path, [](const wchar_t* wide) { return CreateDirectoryW(wide, nullptr); });
    }

    FsError removeDirectory(const std::string& path) override {
        return onPath(path, [](const wchar_t* wide) { return RemoveDirectoryW(wide); });
    }

    FsError rename(const std::string& from, const std::string& to) override {
        std::wstring wideFrom, wideTo;
        if (FsError error = WidePath(from, wideFrom); error != FsError::none)
            return error;
        if (FsError error = WidePath(to, wideTo); error != FsError::none)
            return error;
        // Write-through: the call returns once the rename is on disk.
        return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
                   ? FsError::none
                   : LastError();
    }

    FsError remove(const std::string& path) override {
        std::wstring wide;
        if (FsError error = WidePath(path, wide); error != FsError::none)
            return error;
        if (DeleteFileW(wide.c_str()))
            return FsError::none;
        DWORD error = GetLastError();
        // A read-only file (products often ship them so) is removed all the same.
        DWORD attributes = GetFileAttributesW(wide.c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
            if (DeleteFileW(wide.c_str()))
                return FsError::none;
            error = GetLastError();
        }
        return FromWin32(error);
    }

    // Under Wine a file's removal runs inside its server, which meanwhile
    // answers no other thread of any process: for a file of gigabytes still
    // in the page cache, seconds of a frozen window. Cutting its length first
    // frees the blocks in this process, a step at a time.
    FsError discard(const std::string& path) override {
        NodeInfo info;
        if (kindOf(path, info) == FsError::none && info.kind == NodeKind::file &&
            info.size > kCutStep)
            CutInSteps(path);
        return remove(path);
    }

    FsError freeSpace(const std::string& path, uint64_t& bytes) override {
        ULARGE_INTEGER available{};
        FsError error = onPath(path, [&available](const wchar_t* wide) {
            return GetDiskFreeSpaceExW(wide, &available, nullptr, nullptr);
        });
        if (error == FsError::none)
            bytes = available.QuadPart;
        return error;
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
    template <class Call> static FsError onPath(const std::string& path, Call call) {
        std::wstring wide;
        if (FsError error = WidePath(path, wide); error != FsError::none)
            return error;
        return call(wide.c_str()) ? FsError::none : LastError();
    }

    // Cuts a regular file with one name to below kCutStep, kCutStep at a
    // time; a file it cannot open alone for writing (read-only, in use) is
    // left to the removal as it is.
    static void CutInSteps(const std::string& path) {
        std::wstring wide;
        if (WidePath(path, wide) != FsError::none)
            return;
        // Read access to its attributes, for the check that it is a plain file.
        Handle file(CreateFileW(wide.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        FILE_STANDARD_INFO standard{};
        if (file.get() == INVALID_HANDLE_VALUE || CheckRegularFile(file.get()) != FsError::none ||
            !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard,
                                          sizeof standard) ||
            standard.NumberOfLinks != 1)
            return;
        for (auto length = static_cast<uint64_t>(standard.EndOfFile.QuadPart); length > kCutStep;) {
            length -= kCutStep;
            FILE_END_OF_FILE_INFO end{};
            end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
            if (!SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end))
                return;
        }
    }

    static FsError open(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                        std::unique_ptr<File>& file) {
        std::wstring wide;
        if (FsError error = WidePath(path, wide); error != FsError::none)
            return error;
        HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return LastError();
        // A pipe or a device would block its reader.
        if (GetFileType(handle) != FILE_TYPE_DISK) {
            CloseHandle(handle);
            return FsError::notAFile;
        }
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
