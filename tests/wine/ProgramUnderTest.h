#pragma once
// The program under test in a product folder of its own: the folder laid out
// as the user unzips the kit, the product's App Paths entry, the stand-in
// engine's script and record, and the running process.
#include <windows.h>

#include <string>
#include <vector>

namespace wine_tests {

// Windows paths of the built program and of the stand-in engine DLL.
struct BuiltFiles {
    std::string program;
    std::string engine;
};
extern BuiltFiles g_builtFiles;

// If `argument` is "FLAG=PATH" for `flag` ("--name="), sets `target` to PATH as
// a Windows path and returns true.
bool ReadPathFlag(const std::string& argument, const std::string& flag, std::string& target);
// Reads --program= and --engine= into g_builtFiles; true when `argument` was one of them.
bool ReadBuiltFileFlag(const std::string& argument);

// An icon group of the built program, at `size` x `size` pixels.
HICON LoadProgramIcon(int group, int size);

// Converts a host path (/a/b) to the drive Wine maps the host's root to (Z:\a\b).
std::string HostToWindowsPath(const std::string& path);
std::string ShortPath(const std::string& path);
// The system's description of an error code, exactly as FormatMessageA gives it.
std::string SystemErrorText(DWORD code);

// A fresh folder (emptied if it was there) with the product's executable, the patch file,
// the program (under `programName`) and the stand-in engine.
class ProductFolder {
public:
    ProductFolder(const std::string& name, const std::string& programName);

    const std::string& path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "\\" + name; }
    const std::string& programName() const { return m_programName; }
    // Creates an empty file, which releases a "wait" of the stand-in's script.
    void Touch(const std::string& name) const;
    // Creates a subfolder holding a file `fileName`; returns the file's path.
    std::string AddFolderWithFile(const std::string& folder, const std::string& fileName) const;

private:
    std::string m_path;
    std::string m_programName;
};

// The product's "Path" value under App Paths in HKEY_LOCAL_MACHINE.
bool RegisterAppPath(const std::string& value);
bool RemoveAppPath();

// Keeps the App Paths entry that the prefix had (a demo's product, say) and
// puts it back when it dies, so that tests leave the registration as they found it.
class SavedAppPath {
public:
    SavedAppPath();
    ~SavedAppPath();
    SavedAppPath(const SavedAppPath&) = delete;
    SavedAppPath& operator=(const SavedAppPath&) = delete;

private:
    bool m_keyExisted = false;
    bool m_existed = false;
    DWORD m_type = REG_SZ;
    std::vector<BYTE> m_value;
};

// Builds a stand-in script (format in standin/StandinScript.h).
class EngineScript {
public:
    EngineScript& Int(int code, int value);
    EngineScript& Text(int code, const std::string& text);
    EngineScript& Null(int code);
    EngineScript& Wait(const std::string& path);
    EngineScript& Hold(int ms);
    EngineScript& Result(int value);
    EngineScript& NextRun();
    bool Write(const std::string& path) const;

private:
    std::string m_text;
};

// One start of the program in its folder, with the script the stand-in plays.
// The process is killed when the object dies, so a failed test leaves nothing running.
class RunningProgram {
public:
    RunningProgram(const ProductFolder& folder, const EngineScript& script);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return m_process.hProcess != nullptr; }
    DWORD processId() const { return m_process.dwProcessId; }
    // Waits for the exit; returns the exit status, or STILL_ACTIVE on timeout.
    DWORD WaitForExit();
    bool running() const;
    // The stand-in's record so far, one line per entry.
    std::vector<std::string> Record() const;
    // Waits until the stand-in holds the run at its "wait PATH".
    bool WaitForHold(const std::string& path) const;
    // Whether the record holds this line.
    bool Recorded(const std::string& line) const;

private:
    PROCESS_INFORMATION m_process{};
    std::string m_recordPath;
};

} // namespace wine_tests
