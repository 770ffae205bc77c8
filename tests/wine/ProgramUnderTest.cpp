/*
 * Lays out a product folder on disk, starts the built program in it and lets a test follow the run
 * through text files. The paths in g_builtFiles must be set first, since the folder and the icon
 * loader read them. An EngineScript gathers lines in memory; RunningProgram writes them into the
 * folder, publishes the script and record paths as environment variables and then creates the
 * process. From there the test reads the record and creates files to release waits. The registry
 * functions and SavedAppPath share one machine-wide key and do not depend on the folder.
 */
#include "tests/wine/ProgramUnderTest.h"

#include <fstream>

#include "patching/Texts.h"
#include "tests/wine/RemoteWindows.h"
#include "tests/wine/standin/StandinScript.h"

namespace wine_tests {

BuiltFiles g_builtFiles;

namespace {

// The engine is copied under this name, whatever the built file is called.
constexpr char kEngineFile[] = "PATCHW32.dll";

// Works depth first, because RemoveDirectoryA only removes an empty directory. For a path that
// does not exist both the search and the removal fail without effect, so callers need not check
// first.
void RemoveTree(const std::string& path) {
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            // Following "." would recurse into the same folder again, and ".." would climb out and
            // delete the parent's contents.
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(search, &entry));
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

// Replaces any earlier content. Binary mode keeps the bytes as given, and the temporary stream
// closes at the end of the statement, so the file is complete on return.
void WriteWholeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

} // namespace

HICON LoadProgramIcon(int group, int size) {
    // Mapped as data, so none of the program's code runs and only its resources are used.
    HMODULE program =
        LoadLibraryExA(g_builtFiles.program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!program)
        return nullptr;
    // Without LR_SHARED the icon is a private copy: it outlives FreeLibrary, and the caller has to
    // destroy it.
    auto icon =
        static_cast<HICON>(LoadImageA(program, MAKEINTRESOURCEA(group), IMAGE_ICON, size, size, 0));
    FreeLibrary(program);
    return icon;
}

bool ReadPathFlag(const std::string& argument, const std::string& flag, std::string& target) {
    // A search limited to position 0 is a prefix test. With flag "--engine=", the argument
    // "--engine=/b/e.dll" gives "Z:\b\e.dll"; on a mismatch `target` keeps its value.
    if (argument.rfind(flag, 0) != 0)
        return false;
    target = HostToWindowsPath(argument.substr(flag.size()));
    return true;
}

bool ReadBuiltFileFlag(const std::string& argument) {
    return ReadPathFlag(argument, "--program=", g_builtFiles.program) ||
           ReadPathFlag(argument, "--engine=", g_builtFiles.engine);
}

std::string HostToWindowsPath(const std::string& path) {
    // Relative paths and paths that already have a drive letter pass through unchanged.
    if (path.empty() || path[0] != '/')
        return path;
    std::string windows = "Z:" + path;
    for (char& c : windows)
        if (c == '/')
            c = '\\';
    return windows;
}

std::string ShortPath(const std::string& path) {
    char shortPath[MAX_PATH];
    DWORD length = GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath);
    // The call returns 0 on failure and the required size when the buffer is too small. Both cases
    // fall back to the path as given.
    return length > 0 && length < sizeof shortPath ? std::string(shortPath, length) : path;
}

std::string SystemErrorText(DWORD code) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the function stores the address of its own buffer in `text`, hence the
    // cast. If it finds no message, `text` stays null and the result is empty.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                   0x400, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string result = text ? text : "";
    LocalFree(text);
    return result;
}

// The class has no destructor, so the folder stays on disk until another object with the same name
// empties it. Two live objects must therefore not share a name.
ProductFolder::ProductFolder(const std::string& name, const std::string& programName)
    : m_programName(programName) {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    // GetTempPathA ends its result with a backslash, so none is added here. CreateDirectoryA makes
    // one level at a time, which is why the root comes before the product folder.
    std::string root = std::string(temp) + "ZtrPatch tests";
    CreateDirectoryA(root.c_str(), nullptr);
    m_path = root + "\\" + name;
    RemoveTree(m_path);
    CreateDirectoryA(m_path.c_str(), nullptr);
    WriteWholeFile(File(patching::StringTableText(patching::IDS_EXE_NAME_QUORLIND)), "MZ");
    WriteWholeFile(File(patching::StringTableText(patching::IDS_PATCH_FILE_QUORLIND_1_1)), "patch");
    CopyFileA(g_builtFiles.program.c_str(), File(programName).c_str(), FALSE);
    CopyFileA(g_builtFiles.engine.c_str(), File(kEngineFile).c_str(), FALSE);
}

void ProductFolder::Touch(const std::string& name) const {
    WriteWholeFile(File(name), "");
}

std::string ProductFolder::AddFolderWithFile(const std::string& folder,
                                             const std::string& fileName) const {
    // The call fails harmlessly if the subfolder exists, so a second call can add another file to
    // it.
    CreateDirectoryA(File(folder).c_str(), nullptr);
    std::string path = File(folder) + "\\" + fileName;
    WriteWholeFile(path, "MZ");
    return path;
}

bool RegisterAppPath(const std::string& value) {
    HKEY key = nullptr;
    // Opens the key if it exists and creates it otherwise. The size passed below counts the
    // terminating null, as REG_SZ requires: a value of 5 characters is stored as 6 bytes.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, szAppPathsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    // Set from here rather than with "wine reg", which mangles a value ending in a backslash.
    LONG status = RegSetValueExA(key, szPathValueName, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

bool RemoveAppPath() {
    LONG status = RegDeleteKeyA(HKEY_LOCAL_MACHINE, szAppPathsKey);
    // A key that is already gone counts as success, so the call can be repeated.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

// Tells apart three states for the destructor: no key, a key without the value, and a key with it.
// Create the object before the test changes the registration.
SavedAppPath::SavedAppPath() {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, szAppPathsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    m_keyExisted = true;
    DWORD size = 0;
    // The first query has no buffer and only yields type and size; the second fetches the raw
    // bytes.
    if (RegQueryValueExA(key, szPathValueName, nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS) {
        m_value.resize(size);
        m_existed = RegQueryValueExA(key, szPathValueName, nullptr, &m_type, m_value.data(),
                                     &size) == ERROR_SUCCESS;
    }
    RegCloseKey(key);
}

SavedAppPath::~SavedAppPath() {
    if (!m_keyExisted) {
        RemoveAppPath();
        return;
    }
    HKEY key = nullptr;
    // Creating rather than opening brings the key back if a test removed it in the meantime.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, szAppPathsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return;
    // The saved bytes go back with their original type and length. If there was no value before,
    // only the value is deleted and the key stays.
    if (m_existed)
        RegSetValueExA(key, szPathValueName, 0, m_type, m_value.data(),
                       static_cast<DWORD>(m_value.size()));
    else
        RegDeleteValueA(key, szPathValueName);
    RegCloseKey(key);
}

// Like the other builder calls, appends one line and returns the object, so chained calls keep
// their order. Int(3, 5) adds "int 3 5".
EngineScript& EngineScript::Int(int code, int value) {
    m_text += "int " + std::to_string(code) + " " + std::to_string(value) + "\n";
    return *this;
}

EngineScript& EngineScript::Text(int code, const std::string& text) {
    // A line break inside `text` would split the entry in two.
    m_text += "text " + std::to_string(code) + " " + text + "\n";
    return *this;
}

EngineScript& EngineScript::Null(int code) {
    m_text += "null " + std::to_string(code) + "\n";
    return *this;
}

// Give WaitForHold the same spelling of the path, since it compares whole record lines.
EngineScript& EngineScript::Wait(const std::string& path) {
    m_text += "wait " + path + "\n";
    return *this;
}

EngineScript& EngineScript::Hold(int ms) {
    m_text += "hold " + std::to_string(ms) + "\n";
    return *this;
}

EngineScript& EngineScript::Result(int value) {
    m_text += "result " + std::to_string(value) + "\n";
    return *this;
}

EngineScript& EngineScript::NextRun() {
    m_text += "run\n";
    return *this;
}

bool EngineScript::Write(const std::string& path) const {
    std::ofstream file(path, std::ios::binary);
    file << m_text;
    return static_cast<bool>(file);
}

RunningProgram::RunningProgram(const ProductFolder& folder, const EngineScript& script)
    : m_recordPath(folder.File("standin-record.txt")) {
    std::string scriptPath = folder.File("standin-script.txt");
    script.Write(scriptPath);
    // A record left by an earlier run in this folder would otherwise satisfy Recorded at once.
    DeleteFileA(m_recordPath.c_str());
    // The child inherits these; the stand-in engine inside it reads them.
    SetEnvironmentVariableA(kStandinScriptVariable, scriptPath.c_str());
    SetEnvironmentVariableA(kStandinRecordVariable, m_recordPath.c_str());

    std::string program = folder.File(folder.programName());
    // The quotes keep a path with spaces, such as one under "ZtrPatch tests", together as one
    // argument.
    std::string commandLine = "\"" + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.path().c_str(), &startup, &m_process))
        m_process = {};
}

RunningProgram::~RunningProgram() {
    if (!started())
        return;
    if (running()) {
        // TerminateProcess does not wait for the end, so the wait below gives the process time to
        // go and release its files.
        TerminateProcess(m_process.hProcess, 1);
        WaitForSingleObject(m_process.hProcess, kWaitTimeoutMs);
    }
    CloseHandle(m_process.hThread);
    CloseHandle(m_process.hProcess);
}

DWORD RunningProgram::WaitForExit() {
    // A program that never started gives the same result as a timeout.
    if (!started() || WaitForSingleObject(m_process.hProcess, kWaitTimeoutMs) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(m_process.hProcess, &status);
    return status;
}

bool RunningProgram::running() const {
    // A zero timeout only polls the state.
    return started() && WaitForSingleObject(m_process.hProcess, 0) == WAIT_TIMEOUT;
}

// Reads the file anew on each call, so later calls see added lines. A file that does not exist yet
// gives an empty list.
std::vector<std::string> RunningProgram::Record() const {
    std::vector<std::string> lines;
    std::ifstream file(m_recordPath);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

bool RunningProgram::Recorded(const std::string& wanted) const {
    for (const std::string& line : Record())
        if (line == wanted)
            return true;
    return false;
}

bool RunningProgram::WaitForHold(const std::string& path) const {
    // The record is read again at each poll, until the line appears or WaitUntil gives up and
    // returns false.
    return WaitUntil([&] { return Recorded("wait " + path); });
}

} // namespace wine_tests
