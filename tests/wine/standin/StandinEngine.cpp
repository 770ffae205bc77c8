// Test-only stand-in for the patch engine: plays the events of a script through
// the program's callback and records how it was called (StandinScript.h).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/PatchEngine.h"
#include "tests/wine/standin/StandinScript.h"

namespace {

// Gives an empty string for a variable that is unset, empty or too long. For a value that doesn't
// fit, the system returns the size it needs, which is at least the buffer's size.
std::string EnvironmentValue(const char* name) {
    char value[MAX_PATH * 2];
    DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Without a record variable nothing is recorded and the run plays as usual.
void Record(const std::string& line) {
    std::string path = EnvironmentValue(kStandinRecordVariable);
    if (path.empty())
        return;
    // Opened and closed per line, so the driver can read the record while the run is held.
    if (FILE* file = std::fopen(path.c_str(), "ab")) {
        std::fprintf(file, "%s\n", line.c_str());
        std::fclose(file);
    }
}

// The script's sections: each "run" begins a new one, unless nothing came before it.
std::vector<std::vector<std::string>> ReadSections() {
    // One section exists from the start, so commands before any "run" have a place to go.
    std::vector<std::vector<std::string>> sections(1);
    std::ifstream script(EnvironmentValue(kStandinScriptVariable));
    // No sections at all means that every call gets kStandinNoScriptResult. A readable but empty
    // script differs: it has one empty section, which plays as a success.
    if (!script)
        return {};
    std::string line;
    bool anyCommand = false;
    while (std::getline(script, line)) {
        // Keeps a carriage return from ending up in a path or text when the script has CRLF line
        // ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line == "run") {
            if (anyCommand)
                sections.emplace_back();
        } else {
            sections.back().push_back(line);
        }
        // Set by "run" too, so two "run" lines at the start make two sections, the first of them
        // empty.
        anyCommand = true;
    }
    return sections;
}

// Used for the scripted int, text and null events. Keep-alives and the "files" events call the
// callback directly and so stay out of the record.
int32_t Send(PatchCallback callback, int32_t code, void* data) {
    int32_t result = callback(code, data);
    Record("returned " + std::to_string(code) + " " + std::to_string(result));
    return result;
}

// Keeps the program's callback busy with keep-alives for `ms` milliseconds.
void KeepAlive(PatchCallback callback, DWORD ms, DWORD intervalMs) {
    const DWORD start = GetTickCount();
    // At least one keep-alive goes out, even for 0 ms. The unsigned difference stays right when
    // the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    do {
        callback(PATCH_MSG_KEEP_ALIVE, nullptr);
        Sleep(intervalMs);
    } while (GetTickCount() - start < ms);
}

void HoldUntilFileExists(PatchCallback callback, const std::string& path) {
    const DWORD giveUpAfterMs = 60000;
    const DWORD intervalMs = 5;
    // Longer than the program's display tick, so what came before is shown.
    KeepAlive(callback, 250, intervalMs);
    // Must come after the keep-alives above: a driver that reads this line takes it that the
    // display has caught up.
    Record("wait " + path);
    DWORD start = GetTickCount();
    // If the file exists already, the loop is skipped. After the time limit the section simply
    // plays on, as if the file had appeared.
    while (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount() - start < giveUpAfterMs) {
        callback(PATCH_MSG_KEEP_ALIVE, nullptr);
        Sleep(intervalMs);
    }
}

void HoldFor(PatchCallback callback, DWORD ms) {
    Record("hold " + std::to_string(ms));
    KeepAlive(callback, ms, kStandinHoldIntervalMs);
    Record("held");
}

void PlayFiles(PatchCallback callback, int files, int events) {
    for (int file = 1; file <= files; ++file) {
        std::string name = "file" + std::to_string(file) + ".dat";
        callback(PATCH_MSG_FILE_START, name.data());
        for (int event = 0; event < events; ++event) {
            // Five events give 0, a quarter, a half, three quarters and the full value. A single
            // event would divide by zero, so it sends the full value. The 64-bit product can't
            // overflow before the division.
            int32_t value =
                events == 1
                    ? PATCH_PROGRESS_FULL
                    : static_cast<int32_t>(int64_t{PATCH_PROGRESS_FULL} * event / (events - 1));
            callback(PATCH_MSG_FILE_PROGRESS, &value);
        }
    }
}

// Plays one section; returns its result.
int32_t Play(const std::vector<std::string>& section, PatchCallback callback) {
    for (const std::string& line : section) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "result") {
            int32_t result = 0;
            words >> result;
            // Lines after "result" in the same section are not played.
            return result;
        }
        if (command == "wait") {
            std::string path;
            // Takes the rest of the line after the blanks, so a path with spaces stays whole.
            std::getline(words >> std::ws, path);
            HoldUntilFileExists(callback, path);
            continue;
        }
        if (command == "hold") {
            DWORD ms = 0;
            words >> ms;
            HoldFor(callback, ms);
            continue;
        }
        if (command == "files") {
            int files = 0, events = 0;
            words >> files >> events;
            PlayFiles(callback, files, events);
            continue;
        }
        // The commands left all have a code as their first argument. An unknown command falls
        // through the tests below and sends nothing.
        int32_t code = 0;
        words >> code;
        if (command == "int") {
            int32_t value = 0;
            words >> value;
            // The pointer is to a local variable, so it holds only during the callback.
            Send(callback, code, &value);
        } else if (command == "text") {
            std::string text;
            std::getline(words >> std::ws, text);
            Send(callback, code, const_cast<char*>(text.c_str()));
        } else if (command == "null") {
            Send(callback, code, nullptr);
        }
    }
    return PATCH_RESULT_OK;
}

} // namespace

extern "C" int32_t PATCH_STDCALL PatchApply(const char* commandLine, PatchCallback callback,
                                            int32_t flags) {
    // Counts calls for as long as the DLL stays loaded and picks the section: with two sections,
    // the third call gets kStandinNoScriptResult. The script itself is read again on each call.
    static int callCount = 0;
    Record("apply " + std::to_string(flags) + " " + (commandLine ? commandLine : "(null)"));
    std::vector<std::vector<std::string>> sections = ReadSections();
    int callIndex = callCount++;
    if (callIndex >= static_cast<int>(sections.size()))
        return kStandinNoScriptResult;
    return Play(sections[callIndex], callback);
}
