#pragma once
// The recording double of the system services, for native tests.
//
// A test gives the registry's content, the system's error texts, a view of the
// file system and the user's answer to each open-file dialog, then reads what
// the program asked for:
//
//     platform::RecordingSystem system;
//     platform::services().system = &system;
//     system.setRegistryValue(szAppPathsKey, "Path", "C:\\Program Files\\Quorlind");
//     system.setErrorText(2, "File not found.\r\n");
//     system.addPath("C:\\Program Files\\Quorlind", "C:\\PROGRA~1\\QUORLI~1");
//     system.addPath("C:\\PROGRA~1\\QUORLI~1\\quorlind.exe");
//     system.addDialogAnswer({"D:\\Games\\Quorlind.exe", "Quorlind.exe"});
//
// Paths compare without regard to letter case, as on Windows; each known path
// has a short form of its own (itself unless given). A dialog with no answer
// left is cancelled.
#include "platform/SystemOps.h"
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One pass of the open-file dialog as the program set it up.
struct FileDialogRecord {
    void* owner;
    std::string title;
    unsigned long flags;
    std::vector<std::pair<std::string, std::string>> filter; // label, pattern
    std::string defaultExtension;
    std::string initialFileName;
    unsigned long pathSize; // nMaxFile
    unsigned long nameSize; // nMaxFileTitle
};

// The user's answer in one pass: the confirmed file's full path and name part,
// or cancel.
struct FileDialogAnswer {
    std::string path;
    std::string name;
    bool cancel = false;

    static FileDialogAnswer cancelled() { return {{}, {}, true}; }
};

class RecordingSystem : public SystemOps {
public:
    RecordingSystem() = default;
    RecordingSystem(const RecordingSystem&) = delete;
    RecordingSystem& operator=(const RecordingSystem&) = delete;

    // Registry under HKEY_LOCAL_MACHINE. A key exists once it has a value or
    // was added; `bytes` are stored exactly, so a text without its NUL can be
    // given as std::string("abc", 3).
    void addRegistryKey(const std::string& subKey);
    void setRegistryValue(const std::string& subKey, const std::string& name, std::string bytes);
    // Opening `subKey` fails with `code` (for example 5, access denied).
    void refuseRegistryKey(const std::string& subKey, long code);

    void setErrorText(unsigned long code, std::string text) {
        m_errorTexts[code] = std::move(text);
    }

    // A directory entry that exists, with its short form (itself when empty).
    void addPath(const std::string& path, const std::string& shortForm = {});
    // An entry that exists but whose short form cannot be had.
    void addPathWithoutShortForm(const std::string& path);

    void addDialogAnswer(FileDialogAnswer answer) { m_answers.push_back(std::move(answer)); }

    // What the program did, in order.
    struct RegistryOpen {
        std::string subKey;
        unsigned long access;
    };
    struct RegistryQuery {
        std::string name;
        unsigned long size; // room the program offered
    };
    std::vector<RegistryOpen> registryOpens;
    std::vector<RegistryQuery> registryQueries;
    int openKeys = 0;                        // opened and not yet closed
    std::vector<std::string> shortPathCalls; // long paths asked for
    std::vector<std::string> probes;         // findFirst patterns
    int openSearches = 0;                    // found and not yet closed
    std::vector<FileDialogRecord> dialogs;

    long openLocalMachineKey(const char* subKey, unsigned long access, RegistryKey& key) override;
    long queryValue(RegistryKey key, const char* name, unsigned char* data,
                    unsigned long& size) override;
    void closeKey(RegistryKey key) override;
    std::string systemErrorText(unsigned long code) override;
    unsigned long getShortPathName(const char* longPath, char* buffer, unsigned long size) override;
    std::intptr_t findFirst(const char* pattern) override;
    void findClose(std::intptr_t handle) override;
    bool getOpenFileName(OpenFileName& record) override;

private:
    struct Key {
        long openError = ERROR_SUCCESS;
        std::map<std::string, std::string> values;
    };
    struct Entry {
        std::optional<std::string> shortForm;
    };
    static std::string folded(const std::string& text);
    const Entry* findEntry(const std::string& path) const;

    std::map<std::string, Key> m_keys;       // by folded key path
    std::vector<std::string> m_openKeyNames; // index + 1 is the handle
    std::map<unsigned long, std::string> m_errorTexts;
    std::map<std::string, Entry> m_entries; // by folded path, long and short forms both
    std::deque<FileDialogAnswer> m_answers;
};

} // namespace platform
